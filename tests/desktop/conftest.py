def pytest_configure(config):
    config.addinivalue_line("markers", "no_tray: the test's desktop has no notification area")
