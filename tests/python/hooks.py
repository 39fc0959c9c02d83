"""The module's test hooks: underscored functions that only builds configured with
-DTOLVO_TEST_HOOKS=ON carry. The project's scripts build with them; pip's build ships without.

A test that calls a hook, or tears down through one, skips against a module without them:
`needed` marks a test, `require()` skips the calling test, fixture or, at import, the whole
file. Where the hooks must be there (TOLVO_REQUIRE_TEST_HOOKS=1, set by scripts/test), the
run stops instead of skipping."""

import os

import pytest
import tolvo_sdk

AVAILABLE = callable(getattr(tolvo_sdk, "_emit_log", None))
REASON = "tolvo_sdk was built without its test hooks (configure with -DTOLVO_TEST_HOOKS=ON)"
REQUIRED = os.environ.get("TOLVO_REQUIRE_TEST_HOOKS") == "1"

needed = pytest.mark.skipif(not AVAILABLE, reason=REASON)


def require():
    if not AVAILABLE:
        pytest.skip(REASON, allow_module_level=True)
