import tolvo_sdk


def test_version():
    assert tolvo_sdk.__version__ == "0.9.12"
