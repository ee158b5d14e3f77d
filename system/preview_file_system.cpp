#include "system/preview_file_system.h"
