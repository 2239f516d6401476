#pragma once
// The Media Foundation driver's failure log: every failure a method detects
// itself is reported with its place, its status and a message before the
// method answers it, and written as one error event (level 2, keyword 0) of
// the driver's event-tracing provider while that is registered. Reporting
// never changes an answer.
#include <string>

#include "camera/com/guid.h"
#include "camera/com/types.h"

namespace vantora::mf {

using com::HRESULT;

inline constexpr com::GUID FAILURE_LOG_PROVIDER =
    com::make_guid(0x964D4572, 0xADB9, 0x4F3A, 0x81, 0x70, 0xFC, 0xBE, 0xCE, 0xC2, 0x74, 0x67);
inline constexpr size_t FAILURE_TEXT_MAX = 2048;  // UTF-16 units, the NUL included

// Process attach and detach of the driver file.
void failure_log_attach();
void failure_log_detach();

// "<file>(<line>)\<function>: hr=0x%08X <message>", cut to fit.
std::u16string failure_text(const char* file, int line, const char* function, HRESULT hr,
                            std::u16string_view message);
// Reports and answers `hr`.
HRESULT report_failure(const char* file, int line, const char* function, HRESULT hr,
                       std::u16string_view message = {});

}  // namespace vantora::mf

// Reports `hr` at this place and answers it.
#define VCAM_FAIL(hr, ...) ::vantora::mf::report_failure(__FILE__, __LINE__, __func__, (hr), ##__VA_ARGS__)
