/*
 * Reads and sets a terminal's bit rate through termios2 with BOTHER, so any integer rate works;
 * lineSpeed gives 0 on failure.
 */
#include "pty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int lineSpeed(int fd)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return static_cast<int>(t.c_ospeed);
}

bool setLineSpeed(int fd, int baud)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}
