#include "aft_fixture.h"
