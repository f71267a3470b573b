/*
 * Defines the correction window's two guide pens and its replaceable title.
 */
#include "startup_objects.h"

const GuidePen g_penSensor{5, 0x00, 0xff, 0x00};
const GuidePen g_penArea{1, 0xff, 0xff, 0x00};
std::string g_strTitle = "Miradel图像矫正工具";
