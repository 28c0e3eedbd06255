#pragma once

// The handle of an open document is its engine session.
#include "DocumentSession.h"
