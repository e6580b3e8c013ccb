#include "tools/DevServer/TaobaoStandIn.h"

#include <httplib.h>

void TTaobaoStandIn::AddAuthRoutes(httplib::Server &) {}
