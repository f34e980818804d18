// The software PC (see machine.h).
