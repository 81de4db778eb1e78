# Debian packages cbusctl builds and tests with, and an installer that asks apt-get only for the
# missing ones (sourced by the project's scripts).
build_packages=(cmake ninja-build g++ pkg-config libusb-1.0-0-dev libftdi1-dev)
emulation_packages=(umockdev libumockdev-dev)
linux_test_packages=("${build_packages[@]}" "${emulation_packages[@]}" libgtest-dev python3 dpkg-dev)

install_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    echo "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}
