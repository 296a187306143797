"""Trains lexorin on a short text in WORD and BPE mode, encodes, decodes,
saves and loads a model, and checks that the loaded model encodes as the
trained one did."""

import os
import sys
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

    # A new model is in WORD mode, which is what this vocabulary needs.
    loaded = lexorin.TokenizerModel()
    save_and_load("WORD", model, loaded, os.path.join(model_dir, "word.model"), SENTENCE)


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

    # The model file holds no mode and loading keeps the model's own, so the
    # new model is put in BPE mode by a training on an empty file first.
    empty_file = os.path.join(model_dir, "empty.txt")
    open(empty_file, "w").close()
    loaded = lexorin.TokenizerModel()
    loaded.train_from_textfile(empty_file, mode=lexorin.BPE)
    save_and_load("BPE", model, loaded, os.path.join(model_dir, "bpe.model"), UNSEEN)


def save_and_load(mode, model, loaded, path, text):
    """Saves model to path, loads the file into loaded and exits with an error
    unless loaded holds the same vocabulary and encodes text to the same ids."""
    model.save_model(path)
    loaded.load_model(path)
    if loaded.get_vocab() != model.get_vocab():
        sys.exit("%s: the loaded vocabulary differs from the trained one" % mode)
    trained_ids, loaded_ids = model.encode_as_ids(text), loaded.encode_as_ids(text)
    if loaded_ids != trained_ids:
        sys.exit("%s: the loaded model encodes %r as %s, the trained one as %s"
                 % (mode, text, loaded_ids, trained_ids))
    print("%s: saved to %s and loaded again: same vocabulary, same ids"
          % (mode, os.path.basename(path)))


def main():
    with tempfile.TemporaryDirectory() as model_dir:
        word_mode(model_dir)
        bpe_mode(model_dir)


if __name__ == "__main__":
    main()
