import pytest

from lexorin import TokenizerMode, TokenizerModel

SPECIAL_TOKENS = ["<pad>", "<unk>", "<sos>", "<eos>"]

# "the" three times, five other words once each: a word vocabulary with a
# clear first rank, and enough pairs for byte-pair training to merge.
TRAINING_TEXT = "the cat sat on the mat\nthe end\n"


@pytest.fixture
def training_file(tmp_path):
    path = tmp_path / "train.txt"
    path.write_text(TRAINING_TEXT)
    return str(path)


@pytest.fixture
def trained_model(training_file):
    model = TokenizerModel()
    model.train_from_textfile(training_file)
    return model


def write(tmp_path, data, name=None):
    """Writes str or bytes to a new file under tmp_path and returns its path."""
    path = tmp_path / (name or "file%d" % len(list(tmp_path.iterdir())))
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(path)


def trained(tmp_path, text, vocab_size=0, symbols=(), mode=TokenizerMode.WORD):
    model = TokenizerModel()
    model.train_from_textfile(write(tmp_path, text), vocab_size, list(symbols), mode)
    return model


def assert_vocab(model, tokens):
    """Checks the whole vocabulary by bytes, so tokens need not be UTF-8."""
    tokens = [t.encode() if isinstance(t, str) else t for t in tokens]
    assert model.get_token_size() == len(tokens)
    assert [model.token_to_id(t) for t in tokens] == list(range(len(tokens)))
