// Everything of MAPI the system declares.
#pragma once

#include "mapi/Codes.h"
#include "mapi/EntryPoints.h"
#include "mapi/Flags.h"
#include "mapi/Guids.h"
#include "mapi/Interfaces.h"
#include "mapi/Tags.h"
#include "mapi/Types.h"
