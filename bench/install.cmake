# bench/install.sh drives the installer, the stamper, the distribution server and the
# stand-in programs, all built by the main targets.
