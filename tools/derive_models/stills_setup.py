"""The set-up of the checks on the face stills: PIL, the models folder and the stills, each skipping
the test when missing, or failing it under VNT_REQUIRE_MODELS=1 or VNT_REQUIRE_TEST_DATA=1."""

import os


def require(test, model_files, what, stills=("grace_hopper.jpg", "astronaut.png")):
    """Sets test.Image, test.ImageDraw (PIL), test.models (VNT_MODEL_DIR, holding `model_files`,
    `what` naming them in the message) and test.data (the stills' folder, holding `stills`)."""
    try:
        from PIL import Image, ImageDraw
    except ImportError:
        if os.environ.get("VNT_REQUIRE_TEST_DATA") == "1":
            test.fail("PIL (python3-pil, scripts/install-deps) is not installed")
        test.skipTest("PIL (python3-pil) is not installed")
    test.Image, test.ImageDraw = Image, ImageDraw
    models = os.environ.get("VNT_MODEL_DIR", "")
    data = os.environ.get("VNT_TEST_DATA_DIR") or os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "glimmerly", "test-data")
    if not models or any(not os.path.isfile(os.path.join(models, f)) for f in model_files):
        if os.environ.get("VNT_REQUIRE_MODELS") == "1":
            test.fail(f"{what} missing in VNT_MODEL_DIR ({models or 'unset'})")
        test.skipTest(f"{what} missing (scripts/fetch-models)")
    if any(not os.path.isfile(os.path.join(data, f)) for f in stills):
        if os.environ.get("VNT_REQUIRE_TEST_DATA") == "1":
            test.fail(f"the stills are missing in {data}")
        test.skipTest(f"the stills are missing in {data} (scripts/fetch-test-data)")
    test.models, test.data = models, data
