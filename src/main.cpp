#include "gui/app_startup.h"

int main(int argc, char** argv)
{
    return velmora::run_application(argc, argv, velmora::default_startup_hooks());
}
