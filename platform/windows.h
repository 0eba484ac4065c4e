// Everything the platform layer offers, for code that wants the whole Win32 subset.
#pragma once

#include "platform/codepage.h"
#include "platform/crt.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/mutex.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "platform/types.h"
#include "platform/version.h"
