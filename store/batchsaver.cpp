#include "batchsaver.h"
