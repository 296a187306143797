"""The methods of TokenizerModel: names, signatures, argument names and
defaults, and calls that do not fit a signature."""

import os

import pytest

from lexorin import TokenizerMode, TokenizerModel

# The ten methods without argument names: (name, the name of their one
# argument in the core, a valid argument or None for none).
POSITIONAL_ONLY = [
    ("save_model", "path", "model.out"),
    ("load_model", "path", "model.out"),
    ("encode_as_ids", "text", "the cat"),
    ("encode_as_tokens", "text", "the cat"),
    ("decode_ids", "ids", [1, 2]),
    ("decode_tokens", "tokens", ["<unk>"]),
    ("token_to_id", "token", "<unk>"),
    ("id_to_token", "id", 1),
    ("get_token_size", None, None),
    ("get_vocab", None, None),
]
ONE_ARGUMENT = [(name, keyword, arg) for name, keyword, arg in POSITIONAL_ONLY if keyword]
ALL_NAMES = ["train_from_textfile"] + [name for name, _, _ in POSITIONAL_ONLY]


def write_training_file(tmp_path, text, name="other.txt"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


@pytest.mark.parametrize("name", ALL_NAMES)
def test_doc_is_one_signature_line(name):
    doc = getattr(TokenizerModel, name).__doc__
    # pybind11 ends the rendered signature with a line feed.
    line = doc[:-1] if doc.endswith("\n") else doc
    assert "\n" not in line
    assert line.startswith(name + "(self")


def test_train_from_textfile_signature():
    line = TokenizerModel.train_from_textfile.__doc__.strip()
    names = ["input_file", "vocab_size", "user_defined_symbols", "mode"]
    positions = [line.index(", %s: " % name) for name in names]
    assert positions == sorted(positions)
    assert "input_file: str," in line
    assert "vocab_size: " in line and " = 10000," in line
    assert " = []," in line
    assert line.endswith(" = <TokenizerMode.WORD: 0>) -> None")


def test_vocab_size_defaults_to_ten_thousand(tmp_path):
    words = " ".join("w%d" % i for i in range(10002))
    model = TokenizerModel()
    model.train_from_textfile(write_training_file(tmp_path, words + "\n"))
    assert model.get_token_size() == 4 + 10000


def test_defaults_train_words_without_symbols(training_file):
    by_default = TokenizerModel()
    by_default.train_from_textfile(training_file)
    explicit = TokenizerModel()
    explicit.train_from_textfile(training_file, 10000, [], TokenizerMode.WORD)
    byte_pairs = TokenizerModel()
    byte_pairs.train_from_textfile(training_file, 10000, [], TokenizerMode.BPE)
    assert by_default.get_vocab() == explicit.get_vocab()
    assert by_default.get_vocab() != byte_pairs.get_vocab()


@pytest.mark.parametrize("mode", [TokenizerMode.WORD, TokenizerMode.BPE])
@pytest.mark.parametrize(
    "call",
    [
        lambda m, path, mode: m.train_from_textfile(
            mode=mode, user_defined_symbols=["<x>"], vocab_size=12, input_file=path
        ),
        lambda m, path, mode: m.train_from_textfile(path, mode=mode, vocab_size=12, user_defined_symbols=["<x>"]),
        lambda m, path, mode: m.train_from_textfile(path, 12, ["<x>"], mode=mode),
        lambda m, path, mode: TokenizerModel.train_from_textfile(m, path, 12, user_defined_symbols=["<x>"], mode=mode),
    ],
)
def test_keywords_in_any_order_match_the_positional_call(training_file, mode, call):
    positional = TokenizerModel()
    positional.train_from_textfile(training_file, 12, ["<x>"], mode)
    model = TokenizerModel()
    assert call(model, training_file, mode) is None
    assert model.get_vocab() == positional.get_vocab()
    assert "<x>" in model.get_vocab()


WORD = TokenizerMode.WORD


@pytest.mark.parametrize(
    "call",
    [
        lambda train, path: train(),
        lambda train, path: train(vocab_size=10),
        lambda train, path: train(path, 10, [], WORD, "extra"),
        lambda train, path: train(path, 10, [], WORD, mode=WORD),
        lambda train, path: train(path, input_file=path),
        lambda train, path: train(path, unknown=1),
        lambda train, path: train(path, path=path),
        lambda train, path: train(None),
        lambda train, path: train(input_file=None),
        lambda train, path: train(path, vocab_size=None),
        lambda train, path: train(path, user_defined_symbols=None),
        lambda train, path: train(path, mode=None),
        lambda train, path: train(path, mode=0),
        lambda train, path: train(path, 10, ["<x>"], None),
    ],
)
def test_train_call_that_does_not_fit_is_refused_before_training(trained_model, tmp_path, call):
    other = write_training_file(tmp_path, "dog dog bird\n")
    vocab = trained_model.get_vocab()
    with pytest.raises(TypeError) as refused:
        call(trained_model.train_from_textfile, other)
    assert "train_from_textfile" in str(refused.value)
    assert trained_model.get_vocab() == vocab


@pytest.mark.parametrize("name, keyword, arg", ONE_ARGUMENT)
@pytest.mark.parametrize("use_name", ["core", "arg0"])
def test_keyword_refused_for_positional_only_methods(tmp_path, name, keyword, arg, use_name):
    model = TokenizerModel()
    if arg == "model.out":
        arg = str(tmp_path / arg)
    with pytest.raises(TypeError) as refused:
        getattr(model, name)(**{keyword if use_name == "core" else "arg0": arg})
    assert name in str(refused.value)
    assert not os.path.exists(str(tmp_path / "model.out"))
    assert model.get_token_size() == 4


@pytest.mark.parametrize("name, keyword, arg", ONE_ARGUMENT)
def test_one_argument_methods_refuse_other_counts(tmp_path, name, keyword, arg):
    model = TokenizerModel()
    if arg == "model.out":
        arg = str(tmp_path / arg)
    for args in [(), (arg, arg)]:
        with pytest.raises(TypeError) as refused:
            getattr(model, name)(*args)
        assert name in str(refused.value)
    assert not os.path.exists(str(tmp_path / "model.out"))


@pytest.mark.parametrize("name", ["get_token_size", "get_vocab"])
@pytest.mark.parametrize("args, kwargs", [((None,), {}), ((0,), {}), ((), {"arg0": 0})])
def test_no_argument_methods_refuse_arguments(name, args, kwargs):
    with pytest.raises(TypeError):
        getattr(TokenizerModel(), name)(*args, **kwargs)
