#pragma once
// FillSample: the generator's current picture into buffer 0
// of a Media Foundation sample, RGB32 line by line or converted to NV12.
#include "camera/com/mf_sample.h"
#include "camera/common/frame_generator.h"

namespace vantora::mf {

// On success `out` is `sample` with a new reference. Every failure is
// reported to the failure log and answered; once locked the buffer is
// always unlocked, and nothing is written after a failed check.
com::HRESULT FillSample(camera::FrameGenerator& generator, com::IMFSample* sample, const com::GUID& format,
                        com::IMFSample** out);

}  // namespace vantora::mf
