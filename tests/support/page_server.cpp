#include "support/page_server.hpp"
