#pragma once
// The speed set on a terminal, including rates without a B constant (43000), read and set through
// the Linux termios2 interface. Kept apart: its kernel header clashes with <termios.h>.

// Bits per second the terminal of fd is set to, or 0.
int lineSpeed(int fd);
// Sets input and output speed; false on failure.
bool setLineSpeed(int fd, int baud);
