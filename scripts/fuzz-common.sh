# Shared by fuzz-smoke and fuzz-run: builds the harness in build-fuzz/ and
# fills a seed directory. Sourced, not run.
fuzz_tree=${GRIX_FUZZ_TREE:-build-fuzz}
fuzzer=$fuzz_tree/tests/fuzz/grix_convert_fuzzer
exif_fuzzer=$fuzz_tree/tests/fuzz/grix_exif_fuzzer
# One harness for each decoder besides libjpeg: FORMAT names its
# grix_FORMAT_fuzzer and FORMAT_seeds.
source_formats="pnm png gif webp"

fuzz_build()
{
    CC=clang CXX=clang++ cmake -S . -B "$fuzz_tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGRIX_WERROR=ON -DGRIX_SANITIZE=ON -DGRIX_FUZZ=ON -DGRIX_BUILD_TESTS=OFF
    cmake --build "$fuzz_tree" -j"${GRIX_JOBS:-8}"
}

# fuzz_seeds DIR: the synthetic seeds, the regression inputs and a few real
# photos, shrunk so that one execution stays in the milliseconds. Every
# seed starts with the four settings bytes the harness reads.
fuzz_seeds()
{
    mkdir -p "$1"
    "$fuzz_tree/tests/fuzz/grix_fuzz_seeds" "$1" >/dev/null
    cp tests/fuzz/regressions/* "$1"/ 2>/dev/null || true
    # The other formats, through detection.
    for format in $source_formats; do
        "${format}_seeds" "$1"
    done
    n=0
    for photo in examples/*.jpg "$HOME"/.cache/grix-bench/mate-backgrounds/usr/share/backgrounds/mate/*/*.jpg; do
        [ -f "$photo" ] || continue
        n=$((n + 1))
        [ "$n" -le 6 ] || break
        if command -v djpeg >/dev/null && command -v cjpeg >/dev/null; then
            { printf '\063\000\013\005'; djpeg -scale 1/8 "$photo" | cjpeg -quality 80; } >"$1/photo-$n" || rm -f "$1/photo-$n"
        elif [ "$(wc -c <"$photo")" -le 100000 ]; then
            { printf '\063\000\013\005'; cat "$photo"; } >"$1/photo-$n"
        fi
    done
}

# exif_seeds DIR: one orientation block in each byte order.
exif_seeds()
{
    mkdir -p "$1"
    printf 'Exif\000\000II*\000\010\000\000\000\001\000\022\001\003\000\001\000\000\000\006\000\000\000\000\000\000\000' >"$1/intel"
    printf 'Exif\000\000MM\000*\000\000\000\010\000\001\001\022\000\003\000\000\000\001\000\010\000\000\000\000\000\000' >"$1/motorola"
}

# pnm_seeds DIR: gray and colour files of each sample width, a comment, a
# file cut short. Settings bytes first, as for every harness.
pnm_seeds()
{
    mkdir -p "$1"
    printf '\063\000\000\000P5\n4 3\n255\n\000\100\200\377\001\002\003\004\005\006\007\010' >"$1/gray"
    printf '\063\001\013\005P6 2 2 65535 \000\001\377\377\200\000\000\000\000\000\000\000\377\000\377\000\377\000\000\000\000\000\000\001\000\002' >"$1/wide"
    printf '\063\002\066\120P6\n# c\n3 1 7\n\000\001\002\003\004\005\006\007\010' >"$1/seven"
    printf '\063\000\000\000P5 9 9 255\n\001\002' >"$1/cut"
}

# png_seeds DIR: small PNGs of every colour type, interlaced, with tRNS and
# eXIf, written by the seed generator.
png_seeds()
{
    mkdir -p "$1"
    "$fuzz_tree/tests/fuzz/grix_fuzz_seeds" --png "$1" >/dev/null
}

# gif_seeds DIR: small GIFs, offset, transparent, interlaced, animated.
gif_seeds()
{
    mkdir -p "$1"
    "$fuzz_tree/tests/fuzz/grix_fuzz_seeds" --gif "$1" >/dev/null
}

# webp_seeds DIR: lossy, lossless, alpha, animated and EXIF WebPs.
webp_seeds()
{
    mkdir -p "$1"
    "$fuzz_tree/tests/fuzz/grix_fuzz_seeds" --webp "$1" >/dev/null
}
