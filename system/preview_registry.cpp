#include "system/preview_registry.h"
