"""Reads a binary greyscale image (PGM, "P5") as Ghostscript's pgmraw device writes it."""
import numpy


def read_pgm(path):
    """The image's grey values, one row of the array a row of the image."""
    with open(path, "rb") as f:
        data = f.read()
    # P5 header: magic, width, height, maximum, each followed by white space; comment lines
    # may stand between them.
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    return numpy.frombuffer(data[at:at + width * height], dtype=numpy.uint8).reshape(height, width)
