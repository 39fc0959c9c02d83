"""Paths that a reader of user files must refuse without reading them: a FIFO that nobody
writes to (opening it for reading would wait for a writer), endless devices, a directory,
and a sparse file past a size limit (it costs neither disk nor memory)."""

import os


def fifo(folder):
    path = folder / "no-writer.fifo"
    os.mkfifo(path)
    return path


def sparse(folder, size):
    path = folder / "sparse.bin"
    with open(path, "wb") as file:
        file.truncate(size)
    return path
