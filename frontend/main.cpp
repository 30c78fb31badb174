// Generate_SendPageViaKAVIIMS: writes a browser-automation script that sends
// a pager message through the paging portal.
#include "frontend.h"

int main(int argc, char** argv)
{
    return Frontend::Main(argc, argv);
}
