# Debian packages cbusctl builds and tests with, and an installer that asks apt-get only for the
# missing ones (sourced by the project's scripts).
build_packages=(cmake ninja-build g++ pkg-config libusb-1.0-0-dev libftdi1-dev nlohmann-json3-dev)
emulation_packages=(umockdev libumockdev-dev)
# The labgrid driver's tests run Debian's labgrid; the LAVA device dictionary's test renders it with
# Jinja2 and reads the result with PyYAML.
integration_test_packages=(python3-labgrid python3-jinja2 python3-yaml)
# man-db: the docs tests render the man page with man --warnings.
linux_test_packages=("${build_packages[@]}" "${emulation_packages[@]}" "${integration_test_packages[@]}"
                     libgtest-dev python3 dpkg-dev man-db)
# The Windows leg: both MinGW-w64 compilers, and Wine for 64-bit and (from the i386 architecture)
# 32-bit programs.
windows_test_packages=(cmake ninja-build libgtest-dev nlohmann-json3-dev g++-mingw-w64-x86-64-posix
                       g++-mingw-w64-i686-posix wine64 wine32:i386)

# A package named NAME:ARCH for a foreign architecture needs that architecture added to dpkg first;
# apt-get update then fetches its package lists.
add_foreign_architectures() {
    local package arch
    for package in "$@"; do
        [[ $package == *:* ]] || continue
        arch=${package##*:}
        [ "$arch" = "$(dpkg --print-architecture)" ] && continue
        dpkg --print-foreign-architectures | grep -qx "$arch" && continue
        echo "adding architecture: $arch"
        "${sudo[@]}" dpkg --add-architecture "$arch" || return 1
    done
}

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
    add_foreign_architectures "${missing[@]}" &&
        "${sudo[@]}" apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}
