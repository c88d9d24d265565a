#include "modelqueue.h"
