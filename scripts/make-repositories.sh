#!/bin/sh
# Makes, from the packages of a release folder that apt, dnf and pacman
# carry (the table of release files says which: scripts/release_files.py),
# first the keyring packages and what points users' systems at the
# repositories (sixteen.sources, sixteen.repo: scripts/keyring_packages.py
# says what they hold), then the signed package repositories that apt, dnf
# and pacman install and upgrade from, each where the folder holds
# packages of it:
#
#   DIR/apt/              suite stable, component main: pool/main/*.deb and
#                         dists/stable/{Release,InRelease,Release.gpg} and
#                         main/binary-ARCH/Packages{,.gz,.xz}
#   DIR/rpm/BASEARCH/     one repository a machine, named as dnf's $basearch
#                         names it: the .rpm files (the noarch ones in
#                         each) and repodata/, with repomd.xml signed as
#                         repomd.xml.asc
#   DIR/pacman/ARCH/      one repository a pacman machine ($arch): its
#                         packages and the keyring package, each with its
#                         .sig, and sixteen.db and sixteen.files, repo-add's,
#                         each with its .sig
#
#   scripts/make-repositories.sh DIR
#   scripts/make-repositories.sh check     only the check of
#                                          SIXTEEN_PREVIOUS_RELEASE below
#
# SIXTEEN_SIGNING_KEY: the OpenPGP key that signs the repositories, the
#   release's own (scripts/signing.py), and the dnf and pacman keyring
#   packages; without it no keyring package or repository is made, and a
#   line says each.
# SIXTEEN_PREVIOUS_RELEASE: the previous release's dist/ folder, if given:
#   its packages stay in the repositories beside this release's, so that
#   users can pin a version or go back; without it, they hold this release.
#   Nothing of it is used before its SHA256SUMS.asc is found good by a key
#   of this release's keyring (SIXTEEN_SIGNING_KEY's or
#   SIXTEEN_NEXT_SIGNING_KEY's), and each file it gives is its SHA256SUMS'
#   own: any other stops the repositories, naming the file.
# SIXTEEN_NEXT_SIGNING_KEY, SIXTEEN_MAINTAINER, SIXTEEN_REPOSITORY_URL:
#   what the keyring packages hold (scripts/keyring_packages.py).
# SOURCE_DATE_EPOCH: the time the repositories and the keyring packages
#   state (the release's commit).
#
# The repositories are served from the project's URL (HOMEPAGE_URL in
# CMakeLists.txt), as dist/ is laid out. How they are made:
# scripts/repositories.py.
set -eu
command -v python3 >/dev/null || { echo "make-repositories.sh needs python3 (Debian: python3)" >&2; exit 1; }
exec python3 "$(dirname "$0")/repositories.py" "$@"
