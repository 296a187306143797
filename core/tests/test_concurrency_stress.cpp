// Several threads on one model: writers train in both modes, load and save
// while readers encode, decode and look up. Every result must be what one of
// the model's complete states gives, never a mixture of two.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tokenizer_model.h"

namespace {

// Two writers and four readers share one model; the readers keep probing until both writers have
// finished.
constexpr int writer_count = 2;
constexpr int reader_count = 4;
constexpr int writer_rounds = 200;

// Each item is written as its byte length, a colon, the item and a semicolon, so {"ab","c"} gives
// "2:ab;1:c;" while {"a","bc"} gives "1:a;2:bc;": two different lists never render alike, even
// when items hold ':' or ';'.
std::string render(const std::vector<std::string>& items) {
    std::ostringstream out;
    for (const std::string& item : items) {
        out << item.size() << ':' << item << ';';
    }
    return out.str();
}

// Each id is followed by a comma, so {0,4} gives "0,4," and an empty list gives an empty string.
std::string render(const std::vector<std::int32_t>& ids) {
    std::ostringstream out;
    for (const std::int32_t id : ids) {
        out << id << ',';
    }
    return out.str();
}

using Probe = std::function<std::string(const TokenizerModel&)>;

// One call each of every reading operation; together they tell the four
// states apart.
const std::vector<Probe>& probes() {
    static const std::string text = "the cat lower newest <unk> zz";
    // A function-local static is initialized once even when several threads make the first call
    // together, so all readers share this list without a lock.
    static const std::vector<Probe> all = {
        [](const TokenizerModel& m) { return render(m.encode_as_ids(text)); },
        [](const TokenizerModel& m) { return render(m.encode_as_tokens(text)); },
        [](const TokenizerModel& m) { return m.decode_ids({0, 4, 5, 6, 9, 100, -1}); },
        [](const TokenizerModel& m) { return m.decode_tokens({"the", "low", "e", "zz"}); },
        [](const TokenizerModel& m) { return std::to_string(m.token_to_id("the")); },
        [](const TokenizerModel& m) { return std::to_string(m.token_to_id("lo")); },
        [](const TokenizerModel& m) { return m.id_to_token(4); },
        [](const TokenizerModel& m) { return m.id_to_token(12); },
        [](const TokenizerModel& m) { return m.id_to_token(1000); },
        [](const TokenizerModel& m) { return std::to_string(m.get_token_size()); },
        [](const TokenizerModel& m) { return render(m.get_vocab()); },
    };
    return all;
}

// Entry i is probe i's answer, so run_reader can compare one probe's answer with states[s][i] for
// each state s.
std::vector<std::string> answers(const TokenizerModel& model) {
    std::vector<std::string> result;
    for (const Probe& probe : probes()) {
        result.push_back(probe(model));
    }
    return result;
}

class ConcurrencyStress : public ::testing::Test {
protected:
    void SetUp() override {
        // The four complete states: vocabulary A (word training) or B
        // (byte-pair training), each applied in either mode, since a load
        // keeps the mode of the last training.
        std::array<TokenizerModel, 4> references;
        references[0].train_from_textfile(word_text, 0, {}, TokenizerMode::WORD);
        references[1].train_from_textfile(bpe_text, 40, {}, TokenizerMode::BPE);
        // References 0 and 1 are the two plain states and are saved before 2 and 3 load those
        // files.
        references[0].save_model(model_a);
        references[1].save_model(model_b);
        // Reference 2 trains in BPE and then loads vocabulary A, and reference 3 trains in WORD
        // and then loads B, giving the two crossed states.
        references[2].train_from_textfile(bpe_text, 40, {}, TokenizerMode::BPE);
        references[2].load_model(model_a);
        references[3].train_from_textfile(word_text, 0, {}, TokenizerMode::WORD);
        references[3].load_model(model_b);
        for (const TokenizerModel& reference : references) {
            states.push_back(answers(reference));
        }
        // These are the exact bytes that a save of A or of B writes; any save by a writer must
        // equal one of them.
        saved_files = {read_bytes(model_a), read_bytes(model_b)};
    }

    // Every thread calls this, so it takes the lock; after ten mismatches, later ones are dropped.
    void record_mismatch(const std::string& what) {
        std::lock_guard lock(mismatch_mutex);
        if (mismatches.size() < 10) {
            mismatches.push_back(what);
        }
    }

    void run_writer(int index) {
        // Seeded with its index, so each writer draws the same operations on every run, though its
        // interleaving with the other threads varies.
        std::mt19937 random(static_cast<unsigned>(index));
        const std::string own_file = scratch.path("saved_" + std::to_string(index));
        for (int round = 0; round < writer_rounds; ++round) {
            switch (random() % 6) {
            case 0:
                model.train_from_textfile(word_text, 0, {}, TokenizerMode::WORD);
                break;
            case 1:
                model.train_from_textfile(bpe_text, 40, {}, TokenizerMode::BPE);
                break;
            case 2:
                model.load_model(model_a);
                break;
            case 3:
                model.load_model(model_b);
                break;
            case 4:
                try {
                    // The load must throw std::runtime_error, and the readers running meanwhile
                    // check that the failed load leaves one of the complete states.
                    model.load_model(scratch.path("missing"));
                    record_mismatch("load of a missing file succeeded");
                } catch (const std::runtime_error&) {
                }
                break;
            default:
                // Each writer saves to its own path, so the two writers never overwrite each
                // other's file before reading it back.
                model.save_model(own_file);
                const std::string saved = read_bytes(own_file);
                if (saved != saved_files[0] && saved != saved_files[1]) {
                    record_mismatch("saved file mixes two vocabularies: " + saved);
                }
                break;
            }
        }
    }

    void run_reader(unsigned seed, const std::atomic<int>& writers_left) {
        std::mt19937 random(seed);
        // This is a do-while, so a reader probes at least once even if both writers have already
        // finished.
        do {
            const std::size_t probe = random() % probes().size();
            const std::string answer = probes()[probe](model);
            bool known = false;
            // The answer passes if any state gives it for this probe; successive probes of one
            // reader may match different states, since the writers change the model between them.
            for (const auto& state : states) {
                known = known || state[probe] == answer;
            }
            if (!known) {
                record_mismatch("probe " + std::to_string(probe) + " gave " + answer);
            }
        } while (writers_left.load() > 0);
    }

    // Members are initialized in declaration order, so scratch exists before the training and
    // model files below are written or named in it.
    TempDir scratch;
    const std::string word_text =
        scratch.write("word_training.txt", "the cat sat on the mat\nthe cat ran off\n");
    const std::string bpe_text =
        scratch.write("bpe_training.txt", "low lower lowest\nnewer newest wider low\n");
    const std::string model_a = scratch.path("a.model");
    const std::string model_b = scratch.path("b.model");
    // states[s][p] is the answer of probe p in reference state s; SetUp fills it.
    std::vector<std::vector<std::string>> states;
    std::array<std::string, 2> saved_files;

    TokenizerModel model;
    std::mutex mismatch_mutex;
    std::vector<std::string> mismatches;
};

TEST_F(ConcurrencyStress, EveryResultMatchesOneWholeState) {
    // If two states gave the same answers, a result could match one of them while coming from the
    // other.
    std::set<std::vector<std::string>> distinct(states.begin(), states.end());
    ASSERT_EQ(distinct.size(), states.size()) << "the probes must tell the four states apart";
    // The shared model starts in a complete state, vocabulary A in WORD mode, before any thread
    // touches it.
    model.train_from_textfile(word_text, 0, {}, TokenizerMode::WORD);

    std::atomic<int> writers_left = writer_count;
    std::vector<std::thread> threads;
    for (int i = 0; i < writer_count; ++i) {
        threads.emplace_back([this, i, &writers_left] {
            run_writer(i);
            // The count drops only after the writer's last operation, so the readers go on probing
            // until every write has been made.
            --writers_left;
        });
    }
    for (int i = 0; i < reader_count; ++i) {
        threads.emplace_back([this, i, &writers_left] {
            run_reader(static_cast<unsigned>(100 + i), writers_left);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    // All threads have joined, so mismatches is read without the lock.
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
    const std::vector<std::string> final_answers = answers(model);
    EXPECT_NE(std::find(states.begin(), states.end(), final_answers), states.end());
}

}  // namespace
