// The parts of Unlha32 its handlers share.
#pragma once

#include "archiver_kit.h"

namespace brenvik::lzh {

// The LHA reader with names in code page 932 unless a header says otherwise.
void EnableLha(struct archive *a);

// "u"/"a": creation and update (lzh_update.cc).
int32_t UpdateCommand(const kit::Call &call);

} // namespace brenvik::lzh
