// Where a task hands its results, in the order it finds them.
#pragma once

#include "scan/result.h"

namespace scan {

struct Prepared;

struct Sink {
  // Takes `result` over; answers false when the scan is to stop (Ctrl-C, output gone).
  bool (*emit)(void* context, Result& result) = nullptr;
  void* context = nullptr;
  // The same for a result whose line another worker has made, with its host part marked as the
  // task's; none where nobody else makes lines.
  bool (*emit_prepared)(void* context, Prepared& prepared) = nullptr;
};

inline bool Emit(const Sink& sink, Result& result) { return sink.emit(sink.context, result); }

}  // namespace scan
