"""The BlueZ stand-in: a private dbus-daemon with python3-dbusmock serving BlueZ and the
headset (bluez_headset_template.py). Both processes are stopped when the stand-in closes,
also when the test that used it fails."""

import contextlib
import os
import socket as socket_module
import subprocess
import sys
import time
from pathlib import Path

import dbus

HERE = Path(__file__).resolve().parent
TEMPLATE = HERE / "bluez_headset_template.py"
ADAPTER = "hci0"
HEADSET = "C0:FF:EE:00:00:01"
START_TIMEOUT_S = 20

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


def _accepts_connections(path):
    if not path.exists():
        return False
    with contextlib.closing(socket_module.socket(socket_module.AF_UNIX, socket_module.SOCK_STREAM)) as probe:
        try:
            probe.connect(str(path))
        except OSError:
            return False
    return True


def _stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Standin:
    """A running stand-in: `address` is its bus, `control` the stand-in's own controls,
    `mock` the bluez5 template's."""

    def __init__(self, folder, module_path):
        folder = Path(folder)
        socket = folder / "system_bus_socket"
        config = folder / "system.conf"
        config.write_text(CONFIG.format(socket=socket))
        self.address = f"unix:path={socket}"
        self.daemon = None
        self.bluez = None
        try:
            self.daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # The socket's file appears at bind, a moment before the daemon listens on it.
            self._wait_for(lambda: _accepts_connections(socket), "the bus socket")
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address,
                       PYTHONPATH=os.pathsep.join([str(module_path), str(HERE)]))
            self.log = folder / "bluez.log"
            self.bluez = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "-t", str(TEMPLATE),
                                           "-l", str(self.log)], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.bus = dbus.bus.BusConnection(self.address)
            self._wait_for(lambda: self.bus.name_has_owner("org.bluez"), "org.bluez on the bus")
            root = self.bus.get_object("org.bluez", "/")
            self.control = dbus.Interface(root, "org.tolvo.Standin")
            self.mock = dbus.Interface(root, "org.bluez.Mock")
        except BaseException:
            self.close()
            raise

    def _wait_for(self, ready, what):
        deadline = time.monotonic() + START_TIMEOUT_S
        while not ready():
            for process in (self.daemon, self.bluez):
                if process is not None and process.poll() is not None:
                    raise RuntimeError(f"the stand-in stopped before {what} was there: {process.stderr.read()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {what} after {START_TIMEOUT_S} s")
            time.sleep(0.02)

    def add_adapter(self, name=ADAPTER):
        return self.mock.AddAdapter(name, "stand-in")

    def add_headset(self, address=HEADSET, name="QV Headset", **options):
        return self.control.AddHeadset(ADAPTER, address, name, dbus.Dictionary(options, signature="sv"))

    def state(self, address=HEADSET):
        return {str(k): v for k, v in self.control.State(address).items()}

    def writes(self, address=HEADSET):
        return [(str(kind), bytes(value)) for kind, value in self.control.Writes(address)]

    def close(self):
        try:
            if getattr(self, "bus", None) is not None:
                self.bus.close()
        finally:
            _stop(self.bluez)
            _stop(self.daemon)


def control_of(address):
    """The stand-in's controls from another process (the test's child interpreter)."""
    bus = dbus.bus.BusConnection(address)
    return dbus.Interface(bus.get_object("org.bluez", "/"), "org.tolvo.Standin")
