"""Trains lexorin on a short text in WORD and BPE mode, encodes, decodes,
saves and loads a model."""

import os
import tempfile

import lexorin

TEXT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_text.txt")
SENTENCE = "the new keeper climbed the stairs of the old tower"
UNSEEN = "bookkeepers and lamplighters"


def word_mode(model_dir):
    model = lexorin.TokenizerModel()
    model.train_from_textfile(TEXT_FILE, vocab_size=100, user_defined_symbols=["<sep>"])
    print("WORD: %d tokens, the first ten: %s" % (model.get_token_size(), model.get_vocab()[:10]))

    ids = model.encode_as_ids(SENTENCE)
    print("WORD: ids of %r: %s" % (SENTENCE, ids))
    print("WORD: tokens: %s" % model.encode_as_tokens(SENTENCE))
    print("WORD: decoded: %r" % model.decode_ids(ids))

    path = os.path.join(model_dir, "word.model")
    loaded = saved_and_loaded(model, path)
    print("WORD: saved to %s and loaded again: same vocabulary: %s, same ids: %s"
          % (os.path.basename(path), loaded.get_vocab() == model.get_vocab(),
             loaded.encode_as_ids(SENTENCE) == ids))


def saved_and_loaded(model, path):
    """A new model holding what model saved to path."""
    model.save_model(path)
    loaded = lexorin.TokenizerModel()
    loaded.load_model(path)
    return loaded


def bpe_mode(model_dir):
    model = lexorin.TokenizerModel()
    # Training sees words only, so the space joins the vocabulary as a user-defined
    # symbol: without it, every space would encode as "<unk>".
    model.train_from_textfile(TEXT_FILE, vocab_size=300, user_defined_symbols=[" "], mode=lexorin.BPE)
    print("BPE: %d tokens, some of the longest: %s"
          % (model.get_token_size(), sorted(model.get_vocab(), key=len)[-5:]))

    tokens = model.encode_as_tokens(UNSEEN)
    ids = model.encode_as_ids(UNSEEN)
    print("BPE: words the text never holds, %r, in %d pieces: %s" % (UNSEEN, len(tokens), tokens))
    print("BPE: ids: %s" % ids)
    print("BPE: decoded: %r" % model.decode_ids(ids))

    path = os.path.join(model_dir, "bpe.model")
    loaded = saved_and_loaded(model, path)
    print("BPE: saved to %s and loaded again: same vocabulary: %s"
          % (os.path.basename(path), loaded.get_vocab() == model.get_vocab()))


def main():
    with tempfile.TemporaryDirectory() as model_dir:
        word_mode(model_dir)
        bpe_mode(model_dir)


if __name__ == "__main__":
    main()
