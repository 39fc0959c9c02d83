"""dbusmock template: BlueZ with the headset's GATT objects, loaded by the stand-in fixture.

It builds on python3-dbusmock's bluez5 template and mends what that template leaves out
or gets wrong: Connect and Disconnect keep the Connected property current, Pair keeps the
device's UUIDs, and a connected headset gains its GATT objects (headset service with its
write and notify characteristics, Battery Service or org.bluez.Battery1, Device
Information) and then ServicesResolved, as bluetoothd does; headsets in range advertise
again when discovery starts. The headset answers every request frame written to it,
notifies the replies in chunks, streams EEG when asked (numbered as a headset numbers it:
by samples, 32 a packet), and can be told to fail per operation through the
org.tolvo.Standin interface. Its Connect can be left unanswered while the stand-in goes on
answering everything else.

The notify characteristic offers AcquireNotify, as bluetoothd does: while a client holds
the socket it returned, every notified value goes out as one packet on it instead of as a
PropertiesChanged signal. AddHeadset's option acquire_notify=False leaves the method out.
"""

import collections
import os
import socket
import sys

import dbus
from dbusmock import mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import (  # noqa: F401  the bluez5 methods stay on the mock
    AddDevice, BlockDevice, ConnectDevice, DisconnectDevice, PairDevice, RemoveAdapter,
    RemoveAdapterWithDevices, RemoveDevice, RegisterAgent, RequestDefaultAgent, SetDiscoveryFilter,
    StartDiscovery, StopDiscovery, UnregisterAgent)
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_headset import FrameStream  # noqa: E402
from frames import CRC_LENGTH, HEADER_LENGTH, reply_frame, schema  # noqa: E402
from headset_eeg import eeg_packet  # noqa: E402

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

STANDIN_IFACE = "org.tolvo.Standin"
DEVICE_IFACE = "org.bluez.Device1"
ADAPTER_IFACE = "org.bluez.Adapter1"
SERVICE_IFACE = "org.bluez.GattService1"
CHAR_IFACE = "org.bluez.GattCharacteristic1"
BATTERY_IFACE = "org.bluez.Battery1"
OBJECT_MANAGER_IFACE = "org.freedesktop.DBus.ObjectManager"

HEADSET_SERVICE = "4de5a20c-0001-ae20-bf63-0242ac130002"
TX_UUID = "4de5a20c-0002-ae20-bf63-0242ac130002"
RX_UUID = "4de5a20c-0003-ae20-bf63-0242ac130002"


def sig(short):
    return f"0000{short:04x}-0000-1000-8000-00805f9b34fb"


MTU = 517
# The headset notifies in chunks smaller than one frame, so replies arrive in pieces.
NOTIFY_CHUNK = 244
SERIAL_NUMBER = "SN-STANDIN-0001"
DEVICE_INFORMATION = {0x2A29: "Tolvo Labs", 0x2A24: "QV-1", 0x2A25: SERIAL_NUMBER, 0x2A27: "rev B", 0x2A26: "1.4.2"}
EEG_PERIOD_MS = 4
PAIRING_REQUIRED = ("org.bluez.Error.Failed", "Operation failed with ATT error: 0x05")
CONNECT_CANCELLED = ("org.bluez.Error.Failed", "Cancelled")


def load(mock, parameters):
    bluez5.load(mock, parameters)


def _device(address):
    for path, obj in mockobject.objects.items():
        if DEVICE_IFACE in obj.props and obj.props[DEVICE_IFACE].get("Address") == address:
            return path, obj
    raise dbus.exceptions.DBusException(f"no device {address}", name="org.tolvo.Standin.NoDevice")


def _manager():
    return mockobject.objects["/"]


def _emit_added(path):
    _manager().EmitSignal(OBJECT_MANAGER_IFACE, "InterfacesAdded", "oa{sa{sv}}",
                          [dbus.ObjectPath(path), mockobject.objects[path].props])


def _emit_removed(path, interfaces):
    _manager().EmitSignal(OBJECT_MANAGER_IFACE, "InterfacesRemoved", "oas", [dbus.ObjectPath(path), interfaces])


def _fail(state, fault, name="org.bluez.Error.Failed", message=None):
    if fault in state["faults"]:
        raise dbus.exceptions.DBusException(message or fault, name=name)


def _needs_pairing(device):
    state = device.standin
    if "pairing_required" in state["faults"] and not device.props[DEVICE_IFACE]["Paired"]:
        raise dbus.exceptions.DBusException(PAIRING_REQUIRED[1], name=PAIRING_REQUIRED[0])


# --- the headset's GATT objects -------------------------------------------------------------

def _characteristic(device, path, service_path, uuid, flags, value=b"", read=None, write=None, acquire=False):
    methods = [
        ("ReadValue", "a{sv}", "ay", read or (lambda obj, options: _read(device, obj))),
        ("WriteValue", "aya{sv}", "", write or (lambda obj, value, options: None)),
        ("StartNotify", "", "", lambda obj: _start_notify(device, obj)),
        ("StopNotify", "", "", lambda obj: _stop_notify(device, obj)),
    ]
    props = {
        "UUID": dbus.String(uuid),
        "Service": dbus.ObjectPath(service_path),
        "Flags": dbus.Array(flags, signature="s"),
        "Value": dbus.Array(value, signature="y"),
        "Notifying": dbus.Boolean(False),
    }
    if acquire:
        methods.append(("AcquireNotify", "a{sv}", "hq", lambda obj, options: _acquire_notify(device, obj)))
        props["NotifyAcquired"] = dbus.Boolean(False)
    mockobject.objects["/"].AddObject(path, CHAR_IFACE, props, methods)
    _emit_added(path)


def _service(device_path, path, uuid):
    mockobject.objects["/"].AddObject(path, SERVICE_IFACE, {
        "UUID": dbus.String(uuid), "Primary": dbus.Boolean(True), "Device": dbus.ObjectPath(device_path),
    }, [])
    _emit_added(path)


def _read(device, obj):
    _needs_pairing(device)
    _fail(device.standin, "read_fails")
    value = bytes(obj.props[CHAR_IFACE]["Value"])
    _drop_while_settling(device, obj)
    # BlueZ reports a read's value as a change of the Value property as well.
    obj.EmitSignal(dbus.PROPERTIES_IFACE, "PropertiesChanged", "sa{sv}as",
                   [CHAR_IFACE, {"Value": dbus.Array(value, signature="y")}, []])
    return dbus.Array(value, signature="y")


def _drop_while_settling(device, obj):
    """The link goes 100 ms after the last Device Information read was answered: while the
    client still settles before it reports the headset connected."""
    if "drop_while_settling" in device.standin["faults"] and obj.props[CHAR_IFACE]["UUID"] == sig(0x2A26):
        GLib.timeout_add(100, lambda: _drop(device) and False)


def _drop_after_subscribing(device):
    """The link goes just after a subscription was answered, while the client is still connecting."""
    if "drop_after_subscribe" in device.standin["faults"]:
        GLib.timeout_add(0, lambda: _drop(device) and False)


def _start_notify(device, obj):
    _needs_pairing(device)
    _fail(device.standin, "subscribe_fails")
    if obj.props[CHAR_IFACE].get("NotifyAcquired"):
        raise dbus.exceptions.DBusException("Notify acquired", name="org.bluez.Error.NotPermitted")
    obj.props[CHAR_IFACE]["Notifying"] = dbus.Boolean(True)
    _drop_after_subscribing(device)


def _stop_notify(device, obj):
    obj.props[CHAR_IFACE]["Notifying"] = dbus.Boolean(False)


class NotifySocket:
    """The headset's end of an acquired notification socket (SOCK_SEQPACKET: one packet per
    value). Values the client has no room for yet wait here, in order; `closed` runs once
    when either end closes."""

    def __init__(self, closed):
        self.sock, self.theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.setblocking(False)
        self.waiting = collections.deque()
        self.closed = closed
        self.watches = [GLib.io_add_watch(self.sock.fileno(), GLib.IO_HUP | GLib.IO_ERR, self._hung_up)]
        self.writable_watch = None

    def hand_over(self):
        """The client's end, for the reply; the headset keeps none of it."""
        fd = dbus.types.UnixFd(self.theirs.fileno())  # a duplicate, closed once sent
        self.theirs.close()
        return fd

    def send(self, value):
        if self.sock is None:
            return
        self.waiting.append(bytes(value))
        if self.writable_watch is None:
            self._flush()

    def backlog(self):
        return len(self.waiting)

    def close(self):
        if self.sock is None:
            return
        for watch in self.watches + ([self.writable_watch] if self.writable_watch else []):
            GLib.source_remove(watch)
        self.sock.close()
        self.sock, self.writable_watch, self.watches = None, None, []
        self.theirs.close()
        self.closed()

    def _flush(self, *_):
        while self.waiting and self.sock is not None:
            try:
                self.sock.send(self.waiting[0])
            except BlockingIOError:
                if self.writable_watch is None:
                    self.writable_watch = GLib.io_add_watch(self.sock.fileno(), GLib.IO_OUT, self._writable)
                return True
            except OSError:
                self.close()
                return False
            self.waiting.popleft()
        return False

    def _writable(self, *_):
        more = self._flush()
        if not more:
            self.writable_watch = None
        return more

    def _hung_up(self, *_):
        self.close()
        return False


def _set_acquired(obj, acquired):
    obj.UpdateProperties(CHAR_IFACE, {"NotifyAcquired": dbus.Boolean(acquired)})


def _acquire_notify(device, obj):
    _needs_pairing(device)
    _fail(device.standin, "acquire_fails", name="org.bluez.Error.NotSupported", message="Not Supported")
    if device.standin["notify_socket"] is not None or obj.props[CHAR_IFACE]["Notifying"]:
        raise dbus.exceptions.DBusException("In Progress", name="org.bluez.Error.InProgress")

    def released():
        device.standin["notify_socket"] = None
        if obj.__dbus_object_path__ in mockobject.objects:
            _set_acquired(obj, False)

    acquired = NotifySocket(released)
    device.standin["notify_socket"] = acquired
    _set_acquired(obj, True)
    _drop_after_subscribing(device)
    return (acquired.hand_over(), dbus.UInt16(MTU))


def _gatt_paths(device_path):
    return sorted((p for p in mockobject.objects if p.startswith(device_path + "/")), reverse=True)


def _add_gatt(device_path, device):
    if _gatt_paths(device_path):
        return
    state = device.standin
    headset = device_path + "/service0010"
    _service(device_path, headset, HEADSET_SERVICE)
    tx_flags = state["tx_flags"]
    _characteristic(device, headset + "/char0011", headset, TX_UUID, tx_flags,
                    write=lambda obj, value, options: _written(device, value, options))
    if not state["no_notify"]:
        _characteristic(device, headset + "/char0013", headset, RX_UUID, ["notify"], acquire=state["acquire_notify"])
    if state["battery"] == "gatt":
        battery = device_path + "/service0020"
        _service(device_path, battery, sig(0x180F))
        _characteristic(device, battery + "/char0021", battery, sig(0x2A19), ["read", "notify"],
                        value=bytes([state["battery_level"]]))
    info = device_path + "/service0030"
    _service(device_path, info, sig(0x180A))
    for handle, (short, text) in enumerate(DEVICE_INFORMATION.items(), start=0x31):
        _characteristic(device, f"{info}/char{handle:04x}", info, sig(short), ["read"], value=text.encode())


def _remove_gatt(device_path):
    for path in _gatt_paths(device_path):
        interfaces = list(mockobject.objects[path].props.keys())
        mockobject.objects["/"].RemoveObject(path)
        _emit_removed(path, interfaces)


def _set_device(device, **props):
    device.UpdateProperties(DEVICE_IFACE, {k: v for k, v in props.items()})


def _resolve(device_path, device):
    if not device.props[DEVICE_IFACE]["Connected"]:
        return False
    _add_gatt(device_path, device)
    if "never_resolve" not in device.standin["faults"]:
        _set_device(device, ServicesResolved=dbus.Boolean(True))
    return False


def _connect(device):
    path = device.__dbus_object_path__
    _fail(device.standin, "connect_fails", message="Software caused connection abort")
    if not device.props[DEVICE_IFACE]["Connected"]:
        _set_device(device, Connected=dbus.Boolean(True))
    # bluetoothd answers Connect before the services are resolved.
    GLib.timeout_add(30, _resolve, path, device)


def _connect_or_hold(device, reply, error):
    """With the fault connect_hangs the call is held unanswered: no link comes up until
    Disconnect cancels the attempt."""
    if "connect_hangs" in device.standin["faults"]:
        device.standin["held_connects"].append(error)
        return
    try:
        _connect(device)
    except dbus.exceptions.DBusException as e:
        return error(e)
    reply()


def _disconnect(device):
    state = device.standin
    state["disconnect_calls"] += 1
    # bluetoothd fails a Connect that Disconnect cancels.
    held, state["held_connects"] = state["held_connects"], []
    for error in held:
        state["cancelled_connects"] += 1
        error(dbus.exceptions.DBusException(CONNECT_CANCELLED[1], name=CONNECT_CANCELLED[0]))
    _drop(device)


def _add_answered_later(obj, interface, name, code):
    """A method without arguments whose code gets `reply` and `error` and may call either
    later, so a call left unanswered holds up nothing else on the bus."""
    def method(self, reply, error):
        self.log(name)
        code(self, reply, error)

    dbus_method = dbus.service.method(interface, in_signature="", out_signature="",
                                      async_callbacks=("reply", "error"))(method)
    dbus_method.__name__ = name
    obj.methods.setdefault(interface, {})[name] = ("", "", code, dbus_method)


def _close_notify_socket(device):
    if device.standin["notify_socket"] is not None:
        device.standin["notify_socket"].close()


def _drop(device):
    path = device.__dbus_object_path__
    device.standin["streaming"] = False
    # bluetoothd closes an acquired socket when the link goes.
    _close_notify_socket(device)
    if device.props[DEVICE_IFACE]["Connected"]:
        _set_device(device, Connected=dbus.Boolean(False), ServicesResolved=dbus.Boolean(False))
    _remove_gatt(path)


def _pair(device):
    device.standin["pair_calls"] += 1
    _fail(device.standin, "pair_fails", name="org.bluez.Error.AuthenticationFailed", message="Authentication Failed")
    if device.props[DEVICE_IFACE]["Paired"]:
        raise dbus.exceptions.DBusException("Already Paired", name="org.bluez.Error.AlreadyExists")
    _set_device(device, Paired=dbus.Boolean(True))


# --- frames written to the headset ----------------------------------------------------------

def _notify(device, data):
    chunks = [data[offset:offset + NOTIFY_CHUNK] for offset in range(0, len(data), NOTIFY_CHUNK)]
    acquired = device.standin["notify_socket"]
    if acquired is not None:
        for chunk in chunks:
            acquired.send(chunk)
        return
    rx = device.__dbus_object_path__ + "/service0010/char0013"
    obj = mockobject.objects.get(rx)
    if obj is None or not obj.props[CHAR_IFACE]["Notifying"]:
        return
    for chunk in chunks:
        obj.EmitSignal(dbus.PROPERTIES_IFACE, "PropertiesChanged", "sa{sv}as",
                       [CHAR_IFACE, {"Value": dbus.Array(chunk, signature="y")}, []])


def _reply(device, request):
    if request.get_device_info:
        return reply_frame(msg_id=request.msg_id, device_info={"serial_number": SERIAL_NUMBER})
    if request.HasField("sensor_config") and request.sensor_config.HasField("eeg_config"):
        wanted = request.sensor_config.eeg_config.eeg_subscription
        if wanted and not device.standin["streaming"]:
            device.standin["streaming"] = True
            GLib.timeout_add(device.standin["eeg_period_ms"], _stream_eeg, device)
        elif not wanted:
            device.standin["streaming"] = False
    return reply_frame(msg_id=request.msg_id, err_code=0)


def _eeg_frame(index):
    import tolvo_sdk  # the module's own mock builders make the EEG frames
    return eeg_packet(tolvo_sdk, index)


def _stream_eeg(device):
    state = device.standin
    # A client that has fallen behind on the socket is let catch up before more is made.
    if state["notify_socket"] is not None and state["notify_socket"].backlog():
        return state["streaming"]
    for _ in range(state["eeg_burst"]):
        if not state["streaming"] or state["eeg_numbered"] >= state["eeg_limit"]:
            state["streaming"] = False
            return False
        index = state["eeg_numbered"]
        state["eeg_numbered"] += 1
        if index in state["eeg_skip"]:
            continue  # numbered and lost on the way
        state["eeg_sent"] += 1
        prebuilt = state["eeg_frames"]
        _notify(device, prebuilt[index] if prebuilt else _eeg_frame(index))
    return True


def _written(device, value, options):
    _needs_pairing(device)
    _fail(device.standin, "write_fails")
    value = bytes(value)
    kind = str(options.get("type", "request"))
    flags = device.standin["tx_flags"]
    if kind == "command" and ("write-without-response" not in flags or len(value) > MTU - 3):
        raise dbus.exceptions.DBusException("Operation not permitted", name="org.bluez.Error.NotPermitted")
    if kind == "request" and "write" not in flags:
        raise dbus.exceptions.DBusException("Operation not permitted", name="org.bluez.Error.NotPermitted")
    device.standin["writes"].append((kind, value))
    if not device.standin["parse_frames"]:
        return
    for frame in device.standin["stream"].push(value):
        request = schema().TolvoReq.FromString(frame[HEADER_LENGTH:-CRC_LENGTH])
        device.standin["requests"].append(request.SerializeToString())
        if "silent" not in device.standin["faults"]:
            _notify(device, _reply(device, request))


# --- discovery ------------------------------------------------------------------------------

def _start_discovery(adapter):
    bluez5.StartDiscovery(adapter)
    # Headsets in range that are not connected are heard advertising again, after the reply.
    prefix = adapter.__dbus_object_path__ + "/"
    for path, obj in list(mockobject.objects.items()):
        state = getattr(obj, "standin", None)
        if path.startswith(prefix) and state and state["advertising"] and not obj.props[DEVICE_IFACE]["Connected"]:
            GLib.idle_add(lambda obj=obj: Advertise(None, obj.props[DEVICE_IFACE]["Address"],
                                                    *obj.standin["advertising"]) and False)


@dbus.service.method(bluez5.BLUEZ_MOCK_IFACE, in_signature="ss", out_signature="s")
def AddAdapter(self, device_name, system_name):
    path = bluez5.AddAdapter(self, device_name, system_name)
    mockobject.objects[path].AddMethod(ADAPTER_IFACE, "StartDiscovery", "", "", _start_discovery)
    return path


# --- the stand-in's controls -----------------------------------------------------------------

@dbus.service.method(STANDIN_IFACE, in_signature="sssa{sv}", out_signature="s")
def AddHeadset(self, adapter, address, name, options):
    """A headset that advertises the headset service. options: battery ("gatt", "battery1",
    "none"), battery_level, tx_flags, no_notify, acquire_notify (False: the notify characteristic
    has no AcquireNotify), eeg_limit (EEG packets in the stream), eeg_skip (indices of packets, from
    0, that are numbered but never sent, as if lost on the way), advertise_service, parse_frames
    (False takes writes as raw bytes), eeg_period_ms and eeg_burst (EEG frames per period),
    eeg_prebuilt (the eeg_limit frames are made here, so that streaming them costs the stand-in
    only their sending)."""
    path = AddDevice(self, adapter, address, name)
    device = mockobject.objects[path]
    device.standin = {
        "faults": set(), "writes": [], "requests": [], "stream": FrameStream(), "streaming": False,
        "eeg_sent": 0, "eeg_numbered": 0, "eeg_limit": int(options.get("eeg_limit", 100)),
        "eeg_skip": {int(i) for i in options.get("eeg_skip", [])}, "pair_calls": 0,
        "held_connects": [], "cancelled_connects": 0, "disconnect_calls": 0, "advertising": None,
        "battery": str(options.get("battery", "gatt")), "battery_level": int(options.get("battery_level", 87)),
        "tx_flags": [str(f) for f in options.get("tx_flags", ["write-without-response", "write"])],
        "no_notify": bool(options.get("no_notify", False)),
        "acquire_notify": bool(options.get("acquire_notify", True)), "notify_socket": None,
        "parse_frames": bool(options.get("parse_frames", True)),
        "eeg_period_ms": int(options.get("eeg_period_ms", EEG_PERIOD_MS)),
        "eeg_burst": int(options.get("eeg_burst", 1)),
    }
    device.standin["eeg_frames"] = ([_eeg_frame(n) for n in range(device.standin["eeg_limit"])]
                                    if options.get("eeg_prebuilt", False) else None)
    _add_answered_later(device, DEVICE_IFACE, "Connect", _connect_or_hold)
    for member, code in (("Disconnect", _disconnect), ("Pair", _pair)):
        device.AddMethod(DEVICE_IFACE, member, "", "", lambda obj, code=code: code(obj))
    if device.standin["battery"] == "battery1":
        device.AddProperties(BATTERY_IFACE, {"Percentage": dbus.Byte(device.standin["battery_level"])})
        _manager().EmitSignal(OBJECT_MANAGER_IFACE, "InterfacesAdded", "oa{sa{sv}}",
                              [dbus.ObjectPath(path), {BATTERY_IFACE: device.props[BATTERY_IFACE]}])
    if options.get("advertise_service", True):
        Advertise(self, address, -52, True)
    return path


@dbus.service.method(STANDIN_IFACE, in_signature="snb", out_signature="")
def Advertise(self, address, rssi, with_service):
    _, device = _device(address)
    uuids = [HEADSET_SERVICE] if with_service else []
    device.standin["advertising"] = (rssi, with_service)
    _set_device(device, RSSI=dbus.Int16(rssi), UUIDs=dbus.Array(uuids, signature="s"))


@dbus.service.method(STANDIN_IFACE, in_signature="ssb", out_signature="")
def SetFault(self, address, fault, on):
    _, device = _device(address)
    (device.standin["faults"].add if on else device.standin["faults"].discard)(fault)


@dbus.service.method(STANDIN_IFACE, in_signature="s", out_signature="")
def DropLink(self, address):
    _, device = _device(address)
    _drop(device)


@dbus.service.method(STANDIN_IFACE, in_signature="s", out_signature="")
def CloseNotifySocket(self, address):
    """The headset's end of an acquired notification socket closes, as when bluetoothd ends it."""
    _, device = _device(address)
    _close_notify_socket(device)


@dbus.service.method(STANDIN_IFACE, in_signature="", out_signature="")
def Crash(self):
    """BlueZ stops at once, just after this reply, without a signal of its own: as bluetoothd dying."""
    GLib.timeout_add(50, lambda: os._exit(1))


@dbus.service.method(STANDIN_IFACE, in_signature="sb", out_signature="")
def SetPowered(self, adapter, powered):
    mockobject.objects["/org/bluez/" + adapter].UpdateProperties(ADAPTER_IFACE, {"Powered": dbus.Boolean(powered)})


@dbus.service.method(STANDIN_IFACE, in_signature="sy", out_signature="")
def SetBatteryLevel(self, address, level):
    path, device = _device(address)
    if device.standin["battery"] == "battery1":
        device.UpdateProperties(BATTERY_IFACE, {"Percentage": dbus.Byte(level)})
        return
    obj = mockobject.objects.get(path + "/service0020/char0021")
    if obj is not None and obj.props[CHAR_IFACE]["Notifying"]:
        obj.props[CHAR_IFACE]["Value"] = dbus.Array([level], signature="y")
        obj.EmitSignal(dbus.PROPERTIES_IFACE, "PropertiesChanged", "sa{sv}as",
                       [CHAR_IFACE, {"Value": dbus.Array([level], signature="y")}, []])


@dbus.service.method(STANDIN_IFACE, in_signature="s", out_signature="a(say)")
def Writes(self, address):
    _, device = _device(address)
    return [(kind, dbus.Array(value, signature="y")) for kind, value in device.standin["writes"]]


@dbus.service.method(STANDIN_IFACE, in_signature="s", out_signature="aay")
def Requests(self, address):
    _, device = _device(address)
    return [dbus.Array(r, signature="y") for r in device.standin["requests"]]


@dbus.service.method(STANDIN_IFACE, in_signature="s", out_signature="a{sv}")
def State(self, address):
    _, device = _device(address)
    state = device.standin
    return {"pair_calls": dbus.Int32(state["pair_calls"]), "eeg_sent": dbus.Int32(state["eeg_sent"]),
            "streaming": dbus.Boolean(state["streaming"]),
            "disconnect_calls": dbus.Int32(state["disconnect_calls"]),
            "held_connects": dbus.Int32(len(state["held_connects"])),
            "cancelled_connects": dbus.Int32(state["cancelled_connects"]),
            "notify_acquired": dbus.Boolean(state["notify_socket"] is not None),
            "connected": dbus.Boolean(device.props[DEVICE_IFACE]["Connected"])}
