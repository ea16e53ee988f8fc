import pytest

from quorvane_run import Quorvane


@pytest.fixture
def quorvane(tmp_path):
    """A started instance; killed at the end if the test left it running."""
    q = Quorvane(tmp_path).start()
    yield q
    q.kill()


@pytest.fixture
def make_quorvane(tmp_path):
    """Builds instances (not started) that are killed at the end."""
    made = []

    def make(**kw):
        q = Quorvane(tmp_path, **kw)
        made.append(q)
        return q

    yield make
    for q in made:
        q.kill()
