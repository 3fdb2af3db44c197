#include "calfile.h"
