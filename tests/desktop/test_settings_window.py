"""The settings as the real window shows them, read from the running
program through the accessibility bus: every text of the English and French
settings, a layout that holds at small and large desktop fonts, and choices
picked in the lists as a user picks them, which are what config.ini holds
when the program ends."""
import os
import signal

import pytest

import accessible
from fake_pad import fake_pad_env
from program_desktop import lists, choose, settings_controls, settings_of
from xsession import WAIT

# The texts of the settings in the order of their templates; "0.35" is the
# version put into its label, a list shows its method or nothing.
TEXTS = {
    1033: ["Update", "Current version :", "0.35", "Check now", "Automaticaly check for updates", "Battery Gauge",
           "Method :", "None", "Device :", "", "Axis :", ""],
    1036: ["Mises \u00e0 jour", "Version actuelle :", "0.35", "V\u00e9rifier maintenant",
           "V\u00e9rifier Automatiquement", "Jauge Batterie", "Methode :", "None", "P\u00e9riph :", "", "Axe :", ""],
}


def end(q):
    q.proc.send_signal(signal.SIGTERM)
    assert q.proc.wait(WAIT) == 1


@pytest.mark.no_tray
@pytest.mark.parametrize("language,points", [(1033, 8), (1033, 12), (1036, 8), (1036, 12)])
def test_every_text_shows_and_no_two_controls_meet(desktop, program, language, points):
    q = program(config={"FLAGS": 16}, font=points, language=language).start()
    controls = settings_controls(desktop, q)
    assert [accessible.text_of(node) for _, node in controls] == TEXTS[language]
    for _, node in controls:
        x, y, w, h = node["rect"]
        assert node["showing"] and w > 0 and h > 0, node
    assert accessible.overlapping(controls) == []
    # Each label level with the list beside it.
    rows = [(controls[i][1], controls[i + 1][1]) for i in (6, 8, 10)]
    for label, box in rows:
        (_, ly, _, lh), (_, by, _, bh) = label["rect"], box["rect"]
        assert abs((ly + lh / 2) - (by + bh / 2)) <= 1, (label, box)
    end(q)


# A controller whose name is not UTF-8 is listed and stored as text (its
# other bytes read as Latin-1); the choices of the three lists are what is
# saved.
@pytest.mark.no_tray
def test_choices_in_the_lists_are_what_the_settings_hold(desktop, program, tmp_path):
    pad = fake_pad_env(str(tmp_path / "pad"), name="Manette \xe9lite")
    # The stand-in writes the name as text; the controller's own is Latin-1.
    with open(os.path.join(pad["QUORVANE_SYSFS_ROOT"], "class", "input", "event0", "device", "name"), "wb") as f:
        f.write(b"Manette \xe9lite\n")
    q = program(config={"FLAGS": 16, "BATTERY_CHECK_MODE": 0}, env=pad).start()
    choose(desktop, q, 0, 1)
    device = lists(settings_controls(desktop, q))[1][1]
    assert accessible.items_of(device) == ["Manette \u00e9lite"]
    choose(desktop, q, 1, 0)
    axis = lists(settings_controls(desktop, q))[2][1]
    assert accessible.items_of(axis) == ["X Axis", "Y Axis", "Z Axis", "X Rotation", "Y Rotation", "Z Rotation"]
    choose(desktop, q, 2, 4)
    end(q)
    saved = settings_of(q)
    assert (saved["BATTERY_CHECK_MODE"], saved["BATTERY_CHECK_DEVICE"], saved["BATTERY_CHECK_DEVICE_AXIS"]) == \
        (b"1", "Manette \u00e9lite".encode(), b"4")


# With no controller the list shows the stored method, so "None" can be
# picked after "Game device" and the gauge is off at the end.
@pytest.mark.no_tray
def test_game_device_then_none_without_a_controller_turns_the_gauge_off(desktop, program):
    q = program(config={"FLAGS": 16, "BATTERY_CHECK_MODE": 1}).start()
    method, device, axis = [node for _, node in lists(settings_controls(desktop, q))]
    assert accessible.text_of(method) == "Game device"
    assert not device["sensitive"] and not axis["sensitive"] and accessible.items_of(device) == []
    choose(desktop, q, 0, 0)
    choose(desktop, q, 0, 1)
    choose(desktop, q, 0, 0)
    end(q)
    assert settings_of(q)["BATTERY_CHECK_MODE"] == b"0"
