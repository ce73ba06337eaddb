// OpenCV setup of the image tests that compare against it. Including this
// header makes OpenCV run its references on the calling thread: its worker
// threads are not instrumented for the thread sanitizer.
#pragma once

#if RYX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace ryxtest {

inline const bool kOpenCvSerial = (cv::setNumThreads(0), true);

}  // namespace ryxtest
#endif  // RYX_HAVE_OPENCV
