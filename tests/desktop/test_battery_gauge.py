"""The battery gauge on a real notification area, with a controller through
the libevdev stand-in: the icon's tooltip follows the chosen axis, a pad
removed during the run is no longer gauged and leaves the lists, and
plugged back it is gauged again; picking "Game device" with one pad gauges
it."""
import os
import signal

import pytest

import accessible
from fake_pad import fake_pad_env, plug_pad, unplug_pad
from program_desktop import TITLE, choose, icon_titles, lists, restore_by_clicking_the_icon, settings_controls, \
    settings_of, shown_window
from xsession import WAIT, wait_for

# Axis 4 is "Y Rotation": 50000 of 65535 is 76 %.
GAUGED = "76 % (Fake Pad)"
NOT_ATTACHED = "Tovrinax Quorvane"


def device_items(desktop, q):
    return accessible.items_of(lists(settings_controls(desktop, q))[1][1])


def test_a_pad_removed_during_the_run_is_gauged_again_once_plugged_back(desktop, program, tmp_path):
    root = str(tmp_path / "pad")
    q = program(config={"FLAGS": 16, "BATTERY_CHECK_MODE": 1, "BATTERY_CHECK_DEVICE": "\"Fake Pad\"",
                        "BATTERY_CHECK_DEVICE_AXIS": 4},
                env=fake_pad_env(root, axes={"ry": 50000})).start()
    wait_for(lambda: GAUGED in icon_titles(desktop), "the gauge's tooltip")

    unplug_pad(root)
    wait_for(lambda: NOT_ATTACHED in icon_titles(desktop), "the tooltip of no controller")
    restore_by_clicking_the_icon(desktop)
    wait_for(lambda: device_items(desktop, q) == [], "the pad to leave the device list")
    method = lists(settings_controls(desktop, q))[0][1]
    assert accessible.text_of(method) == "Game device"

    plug_pad(root, axes={"ry": 50000})
    wait_for(lambda: device_items(desktop, q) == ["Fake Pad"], "the pad back in the device list")
    desktop.run("xdotool", "windowminimize", "--sync", shown_window(desktop))
    wait_for(lambda: shown_window(desktop) is None, "the window to hide into the icon")
    wait_for(lambda: GAUGED in icon_titles(desktop), "the gauge's tooltip again")
    q.proc.send_signal(signal.SIGTERM)
    assert q.proc.wait(WAIT) == 1


# One pad plugged in and nothing chosen yet: picking "Game device" chooses
# the pad the window lists, so that picking an axis is all it takes for the
# gauge to run and for config.ini to hold the pad.
def test_picking_game_device_and_an_axis_gauges_the_one_pad(desktop, program, tmp_path):
    q = program(config={"FLAGS": 16, "BATTERY_CHECK_MODE": 0},
                env=fake_pad_env(str(tmp_path / "pad"), axes={"ry": 50000})).start()
    restore_by_clicking_the_icon(desktop)
    choose(desktop, q, 0, 1)
    method, device, axis = [node for _, node in lists(settings_controls(desktop, q))]
    assert accessible.text_of(device) == "Fake Pad"
    assert device["sensitive"] and axis["sensitive"]
    choose(desktop, q, 2, 4)
    desktop.run("xdotool", "windowminimize", "--sync", shown_window(desktop))
    wait_for(lambda: shown_window(desktop) is None, "the window to hide into the icon")
    wait_for(lambda: GAUGED in icon_titles(desktop), "the gauge's tooltip")
    q.proc.send_signal(signal.SIGTERM)
    assert q.proc.wait(WAIT) == 1
    saved = settings_of(q)
    assert (saved["BATTERY_CHECK_MODE"], saved["BATTERY_CHECK_DEVICE"], saved["BATTERY_CHECK_DEVICE_AXIS"]) == \
        (b"1", b"Fake Pad", b"4")


# A pad whose name is Latin-1, not UTF-8, picked while config.ini is UTF-8 or
# UTF-16: after the save and a restart it is the same pad, gauged, and
# selected in the window with its axes.
@pytest.mark.parametrize("codec, mark", [("utf-8", b""), ("utf-16-le", b"\xff\xfe")])
def test_a_latin1_named_pad_is_gauged_and_selected_after_a_restart(desktop, program, tmp_path, codec, mark):
    root = str(tmp_path / "pad")
    env = fake_pad_env(root, axes={"ry": 50000})
    with open(os.path.join(root, "sys", "class", "input", "event0", "device", "name"), "wb") as f:
        f.write(b"Manette \xe9lite\n")
    q = program(env=env)
    with open(os.path.join(q.base, "config.ini"), "wb") as f:
        f.write(mark + "[Config]\r\nFLAGS=16\r\nBATTERY_CHECK_MODE=0\r\n".encode(codec))
    q.start()
    restore_by_clicking_the_icon(desktop)
    choose(desktop, q, 0, 1)
    choose(desktop, q, 2, 4)
    q.proc.send_signal(signal.SIGTERM)
    assert q.proc.wait(WAIT) == 1
    with open(os.path.join(q.base, "config.ini"), "rb") as f:
        saved = f.read()
    assert saved.startswith(mark) and \
        '\r\nBATTERY_CHECK_DEVICE="Manette \u00e9lite"\r\n'.encode(codec) in saved, saved

    again = program(env=env).start()
    wait_for(lambda: any(t.startswith("76 % (Manette ") for t in icon_titles(desktop)), "the gauge's tooltip")
    restore_by_clicking_the_icon(desktop)
    method, device, axis = [node for _, node in lists(settings_controls(desktop, again))]
    assert accessible.text_of(device) == "Manette \u00e9lite"
    assert axis["sensitive"] and accessible.text_of(axis) == "Y Rotation"
    again.proc.send_signal(signal.SIGTERM)
    assert again.proc.wait(WAIT) == 1
