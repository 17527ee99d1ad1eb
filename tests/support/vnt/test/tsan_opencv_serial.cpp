// Linked into every test program of a ThreadSanitizer build, and only there.
//
// OpenCV's parallel loops run on oneTBB's workers, whose hand-offs the sanitizer cannot see: every
// access a loop body makes on a worker looks like a race. scripts/tsan.supp suppresses those
// reports, but matching each one against the suppressions made a test of a few frames cut into row
// bands run for more than twenty minutes. OpenCV runs its loops on the calling thread instead.
// Nothing checkable is lost: races between our own threads are still seen, and what ran on OpenCV's
// workers was suppressed anyway.
#include <opencv2/core/utility.hpp>

namespace {

const bool opencv_runs_loops_on_the_calling_thread = [] {
    cv::setNumThreads(0);
    return true;
}();

} // namespace
