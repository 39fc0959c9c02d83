"""A short tour of tolvo_sdk: version, GATT identifiers and the enum classes.

Run with `make demo`. Later steps extend this into a simulated headset session.
"""

import logging

# The module's log records go to Python's logging; set the level before the import,
# since each logger's level is read once.
logging.basicConfig(level=logging.INFO, format="%(levelname)-7s %(name)s: %(message)s")

import tolvo_sdk  # noqa: E402


def show_enum(cls):
    variants = [(name, value) for name, value in vars(cls).items() if isinstance(value, cls)]
    listed = ", ".join(f"{name}={int(value)}" for name, value in variants)
    print(f"  {cls.__name__:<18} {listed}")


def main():
    print(f"tolvo_sdk {tolvo_sdk.__version__}")
    print(f"  service         {tolvo_sdk.TOLVO_SERVICE_UUID}")
    print(f"  write (TX)      {tolvo_sdk.TOLVO_TX_CHARACTERISTIC_UUID}")
    print(f"  notify (RX)     {tolvo_sdk.TOLVO_RX_CHARACTERISTIC_UUID}")
    print(f"{len(tolvo_sdk.__all__)} published names so far")

    print("\nEnum classes:")
    enum_classes = [getattr(tolvo_sdk, name) for name in tolvo_sdk.__all__
                    if isinstance(getattr(tolvo_sdk, name), type)]
    for cls in enum_classes:
        show_enum(cls)

    print("\nConstructors read the low bits of any integer:")
    for call, made in [("AncMode(257)", tolvo_sdk.AncMode(257)),
                       ("ImuSr(65586)", tolvo_sdk.ImuSr(65586)),
                       ("EegFt(3)", tolvo_sdk.EegFt(3))]:
        print(f"  {call:<14} -> {made!r} (int {int(made)})")

    anc = tolvo_sdk.AncMode.Transparency
    print("\nVariants compare with their numbers; commands take the number:")
    print(f"  {anc!r} == 2 -> {anc == 2}; pass {anc.int_value} (its int_value) to a command")


if __name__ == "__main__":
    main()
