"""Paths that a reader of user files must refuse without reading them: a FIFO that nobody
writes to (opening it for reading would wait for a writer), endless devices, a directory,
and a sparse file past a size limit (it costs neither disk nor memory)."""

import os

import pytest


def fifo(folder):
    path = folder / "no-writer.fifo"
    os.mkfifo(path)
    return path


def sparse(folder, size):
    path = folder / "sparse.bin"
    with open(path, "wb") as file:
        file.truncate(size)
    return path


def table(size_limit):
    """pytest.param rows (make_path(folder), reason) for each such path, the reason being
    the reader's own text; a test adds what its caller puts before it."""
    character_device = "Not a regular file: a character device"
    return [
        pytest.param(lambda folder: folder, "Is a directory (os error 21)", id="directory"),
        pytest.param(fifo, "Not a regular file: a FIFO", id="FIFO without a writer"),
        pytest.param(lambda folder: "/dev/zero", character_device, id="/dev/zero"),
        pytest.param(lambda folder: "/dev/urandom", character_device, id="/dev/urandom"),
        pytest.param(lambda folder: sparse(folder, size_limit + 1),
                     f"File is larger than {size_limit} bytes ({size_limit + 1} bytes)", id="past the size limit"),
    ]
