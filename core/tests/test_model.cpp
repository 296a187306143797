#include <gtest/gtest.h>

#include "tokenizer_model.h"

TEST(Model, NewModelHoldsTheSpecialTokens) {
    const TokenizerModel model;
    EXPECT_EQ(model.get_token_size(), 4);
    EXPECT_EQ(model.get_vocab(), (std::vector<std::string>{"<pad>", "<unk>", "<sos>", "<eos>"}));
}
