# Sourced by the test scripts: downloads Debian source packages with apt's
# own client through a private configuration under $apt_dir (set by the
# caller), so the machine's apt sources and lists stay as they are.
source_suites=(bullseye bookworm sid)

# The Debian mirror that the machine's own apt sources name.
debian_mirror() {
    local uris
    # grep also reports the listed files that do not exist; what it found counts.
    uris=$(grep -shoE 'https?://deb\.debian\.org/debian/?([[:space:]]|$)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/* || true)
    [[ -n $uris ]] || { echo "no deb.debian.org mirror in the apt sources" >&2; return 1; }
    uris=${uris%%$'\n'*}
    echo "${uris//[[:space:]]/}"
}

apt_for_sources() {
    apt-get -q -o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=- \
        -o Dir::State::Lists="$apt_dir/lists" -o Acquire::Check-Valid-Until=false "$@"
}

# Fetches the source lists of every suite, at most once a day.
refresh_source_lists() {
    local mirror suite
    if [[ -e $apt_dir/lists/updated && -n $(find "$apt_dir/lists/updated" -mmin -1440) ]]; then return; fi
    mirror=$(debian_mirror)
    mkdir -p "$apt_dir/lists/partial"
    for suite in "${source_suites[@]}"; do
        echo "deb-src [trusted=yes] $mirror $suite main"
    done >"$apt_dir/sources.list"
    apt_for_sources update
    touch "$apt_dir/lists/updated"
}

# The versions of a source package that a suite lists, newest first.
source_versions() {
    local name=$1 suite=$2
    # apt keeps the lists compressed; its helper reads them either way.
    /usr/lib/apt/apt-helper cat-file "$apt_dir"/lists/*_dists_"${suite}"_main_source_Sources* |
        awk -v name="$name" '
            /^Package: / { package = $2 }
            /^Version: / && package == name { print $2 }
        ' | sort -urV
}

# Downloads NAME=VERSION into the folder DEST and prints the path of its
# upstream tarball. Fails when the archive does not serve it.
download_source() {
    local name=$1 version=$2 dest=$3
    mkdir -p "$dest"
    # One download at a time: builds that run side by side share the lists.
    (
        flock 8
        cd "$dest"
        apt_for_sources source --download-only "$name=$version"
    ) 8>"$apt_dir/download.lock" >&2
    ls "$dest/${name}"_*.orig.tar.*
}
