#include "modbus.h"
