// Fails each allocation of a training, a load and a save in turn: every
// failure must come out as std::bad_alloc and leave the model, and a file
// being saved over, exactly as they were.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "temp_dir.h"
#include "tokenizer_model.h"

namespace {

// Everything a caller can observe of a model; the mode shows in how the
// probe text is cut and how decoded pieces are joined.
struct Observed {
    std::vector<std::string> vocab;
    std::vector<std::int32_t> special_ids;
    std::vector<std::int32_t> ids;
    std::vector<std::string> tokens;
    std::string decoded_ids;
    std::string decoded_tokens;
    std::string beyond_last_id;
};

Observed observe(const TokenizerModel& model) {
    // The probe holds a special token, a line feed and a word absent from start.model, so the mode
    // and the vocabulary both show in its results.
    const std::string probe = "ab cd <unk>\nzebra abab";
    Observed seen;
    seen.vocab = model.get_vocab();
    for (const char* special : {"<pad>", "<unk>", "<sos>", "<eos>"}) {
        seen.special_ids.push_back(model.token_to_id(special));
    }
    seen.ids = model.encode_as_ids(probe);
    seen.tokens = model.encode_as_tokens(probe);
    // Ids past the vocabulary of any prepared or loaded model, and -1, show how out-of-range ids
    // decode.
    seen.decoded_ids = model.decode_ids({0, 1, 2, 3, 4, 5, 6, 7, 8, -1});
    seen.decoded_tokens = model.decode_tokens({"ab", "zebra", " ", "cd"});
    // One past the last id, always out of range.
    seen.beyond_last_id = model.id_to_token(model.get_token_size());
    return seen;
}

void expect_same(const Observed& expected, const Observed& actual) {
    EXPECT_EQ(expected.vocab, actual.vocab);
    EXPECT_EQ(expected.special_ids, actual.special_ids);
    EXPECT_EQ(expected.ids, actual.ids);
    EXPECT_EQ(expected.tokens, actual.tokens);
    EXPECT_EQ(expected.decoded_ids, actual.decoded_ids);
    EXPECT_EQ(expected.decoded_tokens, actual.decoded_tokens);
    EXPECT_EQ(expected.beyond_last_id, actual.beyond_last_id);
}

// Disarms on every way out, so that gtest's own allocations never fail.
class ArmedFailure {
public:
    // The failure counts allocations from here, so prepare's allocations and the fixture's never
    // use up the number.
    explicit ArmedFailure(std::size_t allocation_number) {
        arm_allocation_failure(allocation_number);
    }
    ~ArmedFailure() { disarm_allocation_failure(); }
    ArmedFailure(const ArmedFailure&) = delete;
    ArmedFailure& operator=(const ArmedFailure&) = delete;
};

struct Operation {
    const char* name;
    std::function<void(TokenizerModel&, const TempDir&)> run;
};

void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}

const Operation operations[] = {
    {"WordTraining",
     [](TokenizerModel& model, const TempDir& dir) {
         model.train_from_textfile(dir.path("training.txt"), 0, {"ab cd", "<eos>", "new"},
                                   TokenizerMode::WORD);
     }},
    {"BytePairTraining",
     [](TokenizerModel& model, const TempDir& dir) {
         model.train_from_textfile(dir.path("training.txt"), 30, {"ab cd", "new"},
                                   TokenizerMode::BPE);
     }},
    {"Load", [](TokenizerModel& model,
                const TempDir& dir) { model.load_model(dir.path("other.model")); }},
    {"Save", [](TokenizerModel& model,
                const TempDir& dir) { model.save_model(dir.path("saved.model")); }},
};

class AllocationFailure : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override {
        dir.write("training.txt", "ab ab abab cd\nzebra cd ab\n");
        // ab appears twice, so load_model gives it two ids and maps the token to the later one.
        dir.write("start.model", "<eos>\nzebra\n<unk>\nab\nab\n");
        dir.write("other.model", "<pad>\n<unk>\ncd\nab cd\n");
    }

    // A model whose vocabulary, special ids and mode (BPE) all differ from
    // what the operations produce.
    void prepare(TokenizerModel& model) const {
        model.train_from_textfile(dir.path("training.txt"), 0, {}, TokenizerMode::BPE);
        model.load_model(dir.path("start.model"));
        // Reset for each model, so a failed Save can be checked against these bytes.
        dir.write("saved.model", "old contents\n");
    }

    TempDir dir;
};

TEST_P(AllocationFailure, LeavesTheModelAsItWas) {
    const Operation& operation = GetParam();
    // A run with no failure gives the state that every successful attempt must reach.
    TokenizerModel reference;
    prepare(reference);
    const Observed before = observe(reference);
    operation.run(reference, dir);
    const Observed after = observe(reference);
    const std::string saved_after = read_bytes(dir.path("saved.model"));

    // Allocation 1, 2, 3 and so on of the operation fails in turn; once the number exceeds what
    // the operation allocates, nothing fails and the loop ends.
    for (std::size_t failing = 1;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        // Guards against an operation whose allocations never run out.
        ASSERT_LT(failing, 100000u) << "the operation never succeeded";
        // A fresh model for each attempt, so one failed run cannot leak state into the next.
        TokenizerModel model;
        prepare(model);
        bool threw = false;
        {
            // Leaving this scope disarms before observe and the assertions allocate.
            ArmedFailure armed(failing);
            try {
                operation.run(model, dir);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        // Catches code that throws bad_alloc for another reason, and code that absorbs the
        // injected failure.
        ASSERT_EQ(threw, allocation_failure_happened())
            << "an allocation failure was swallowed or invented";
        if (!threw) {
            // If even the first allocation survived, the loop never tested a failure.
            ASSERT_GT(failing, 1u) << "the operation allocated nothing";
            expect_same(after, observe(model));
            EXPECT_EQ(read_bytes(dir.path("saved.model")), saved_after);
            break;
        }
        // A failed run must leave the prepared state, including the old saved file.
        expect_same(before, observe(model));
        EXPECT_EQ(read_bytes(dir.path("saved.model")), "old contents\n");
        // Stops at the first failing allocation number instead of repeating the same failures for
        // each later one.
        if (HasFailure()) {
            break;
        }
    }
}

// Names each instance after its operation, so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(EachOperation, AllocationFailure, ::testing::ValuesIn(operations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
