#include "tools/DevServer/TaobaoStandIn.h"

#include <httplib.h>

void TTaobaoStandIn::AddRestRoutes(httplib::Server &) {}
