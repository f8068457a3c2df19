#include "cli/runner.h"
