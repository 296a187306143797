import pytest

from lexorin import TokenizerModel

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
