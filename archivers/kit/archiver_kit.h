// The common kit of brenvik's archiver libraries: include this one header.
#pragma once
#include "kit_atomic.h"
#include "kit_charset.h"
#include "kit_cmdline.h"
#include "kit_codes.h"
#include "kit_entry.h"
#include "kit_extract.h"
#include "kit_libarchive.h"
#include "kit_list.h"
#include "kit_pack.h"
#include "kit_probe.h"
#include "kit_reader.h"
#include "kit_signal.h"
