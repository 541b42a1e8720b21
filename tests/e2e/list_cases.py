"""Prints the id of every test case in the modules named, one a line, so that each case can be
registered as a test of its own and parallel runs spread them."""

import sys
import unittest


def case_ids(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from case_ids(test)
        else:
            yield test.id()


if __name__ == "__main__":
    loader = unittest.TestLoader()
    for name in sys.argv[1:]:
        for case in case_ids(loader.loadTestsFromName(name)):
            print(case)
