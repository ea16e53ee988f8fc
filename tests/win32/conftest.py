"""For every test of the Windows build under Wine: when the Wine server of the
test's prefix died of its socket-poll assertion while the test ran (Wine
8.0's fault, on recent kernels), the failure says so first, so that it is not
taken for the program's."""
import os

import pytest

import wine_ports


def _prefix():
    return os.environ.get("QV_WINE_PREFIX", os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-ports"))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    item.qv_server_log_at = wine_ports.log_size(_prefix())
    yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    since = getattr(item, "qv_server_log_at", None)
    if report.when == "call" and report.failed and since is not None and wine_ports.server_failed(_prefix(), since):
        report.longrepr = "%s (see %s)\n%s" % (wine_ports.SERVER_FAILED, wine_ports.server_log(_prefix()),
                                               report.longrepr)
