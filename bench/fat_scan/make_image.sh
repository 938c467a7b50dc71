#!/usr/bin/env bash
# Builds the FAT32 benchmark volume: 50,000 small files spread over 1,000
# leaf folders (10 top folders x 100 sub-folders, 50 files each), of which
# 15,000 (30%) are then deleted with mdel. No mount is needed: the tree is
# laid out on disk in a temp folder, copied in with mcopy, and thinned with mdel.
#
# Everything is driven by a fixed seed, timestamps come from SOURCE_DATE_EPOCH
# and mkfs.fat runs with --invariant, so two runs give byte-identical images.
#
# Usage: make_image.sh OUT.img
# An existing OUT.img newer than this script is reused as is.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 OUT.img" >&2
    exit 2
fi

out=$1
self=$(readlink -f "${BASH_SOURCE[0]}")

if [[ -f $out && $out -nt $self ]]; then
    echo "make_image: reusing $out"
    exit 0
fi

for tool in mkfs.fat mmd mcopy mdel perl truncate xargs; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_image: '$tool' not found (packages: dosfstools mtools)" >&2
        exit 1
    fi
done

# Layout knobs. Changing them changes the image, so keep them in this file:
# an edit makes the script newer than a cached image and forces a rebuild.
TOP_DIRS=10
SUB_DIRS=100
FILES_PER_DIR=50
DELETE_PERCENT=30
MAX_FILE_SIZE=8192
IMAGE_SIZE=768M
SEED=20240607
VOLUME_ID=51A7F00D
VOLUME_LABEL=QUENDELBNCH
# 2024-01-01 00:00:00 UTC; used by mtools for times it makes up itself.
export SOURCE_DATE_EPOCH=1704067200
export MTOOLS_SKIP_CHECK=1
# Keep mtools' behaviour independent of a user's ~/.mtoolsrc.
export MTOOLSRC=/dev/null

mkdir -p "$(dirname "$out")"
work=$(mktemp -d "${TMPDIR:-/tmp}/quendel-fatbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

start=$SECONDS

# Lay out the tree and write the list of files to delete (NUL separated,
# as mtools paths). perl-base is always present on Debian, so no extra
# interpreter is needed.
perl - "$work/tree" "$work/delete.lst" "$TOP_DIRS" "$SUB_DIRS" "$FILES_PER_DIR" \
    "$DELETE_PERCENT" "$MAX_FILE_SIZE" "$SEED" "$SOURCE_DATE_EPOCH" <<'PERL'
use strict;
use warnings;

my ($root, $delete_list, $tops, $subs, $per_dir, $del_pct, $max_size, $seed, $epoch) = @ARGV;

# Small xorshift generator: perl's own rand() differs between builds,
# this one does not.
my $state = $seed & 0xFFFFFFFF;
$state ||= 1;
sub next_u32 {
    $state ^= ($state << 13) & 0xFFFFFFFF;
    $state ^= $state >> 17;
    $state ^= ($state << 5) & 0xFFFFFFFF;
    return $state;
}
sub below { my ($n) = @_; return next_u32() % $n; }

my @long_stems = ('Quarterly report', 'meeting notes', 'Invoice', 'holiday photo',
                  'project-plan', 'Budget draft', 'letter to bank', 'scan');
my @long_exts = ('docx', 'txt', 'pdf', 'jpeg', 'xlsx', 'html', 'md', 'json');
my @short_exts = ('TXT', 'DAT', 'BIN', 'LOG', 'CSV', 'INI');

mkdir $root or die "mkdir $root: $!";
my @files;
my $serial = 0;
for my $t (0 .. $tops - 1) {
    my $top = sprintf('%s/Area %02d', $root, $t);
    mkdir $top or die "mkdir $top: $!";
    for my $s (0 .. $subs - 1) {
        my $rel_dir = sprintf('Area %02d/folder_%03d', $t, $s);
        my $dir = "$root/$rel_dir";
        mkdir $dir or die "mkdir $dir: $!";
        for my $f (0 .. $per_dir - 1) {
            $serial++;
            # One file in three gets a plain 8.3 name (no long-name entries),
            # the rest get long mixed-case names with spaces.
            my $name;
            if (below(3) == 0) {
                $name = sprintf('F%07d.%s', $serial, $short_exts[below(scalar @short_exts)]);
            } else {
                $name = sprintf('%s %d (%02d-%03d).%s',
                                $long_stems[below(scalar @long_stems)], $serial, $t, $s,
                                $long_exts[below(scalar @long_exts)]);
            }
            my $size = below($max_size + 1);
            my $line = sprintf("quendel fat bench file %d in %s\n", $serial, $rel_dir);
            my $data = substr($line x (int($size / length($line)) + 1), 0, $size);
            my $path = "$dir/$name";
            open(my $fh, '>:raw', $path) or die "open $path: $!";
            print $fh $data;
            close $fh or die "close $path: $!";
            my $mtime = $epoch - 86400 * 365 + below(86400 * 365);
            utime($mtime, $mtime, $path) or die "utime $path: $!";
            push @files, "::/$rel_dir/$name";
        }
        utime($epoch, $epoch, $dir);
    }
    utime($epoch, $epoch, $top);
}

# Fisher-Yates with the same generator, then take the first 30%.
for (my $i = $#files; $i > 0; $i--) {
    my $j = below($i + 1);
    @files[$i, $j] = @files[$j, $i];
}
my $n_delete = int(@files * $del_pct / 100);
open(my $dl, '>:raw', $delete_list) or die "open $delete_list: $!";
print $dl join("\0", sort @files[0 .. $n_delete - 1]), "\0";
close $dl or die "close $delete_list: $!";
printf STDERR "make_image: laid out %d files, %d to delete\n", scalar @files, $n_delete;
PERL

img="$out.partial"
rm -f "$img"
truncate -s "$IMAGE_SIZE" "$img"
mkfs.fat -F 32 -i "$VOLUME_ID" -n "$VOLUME_LABEL" --invariant "$img" >/dev/null

# Copy the tree in. A recursive "mcopy -s" would follow the host file
# system's readdir order (ext4 and tmpfs differ), which moves clusters around;
# instead make all folders with one mmd call, then copy each leaf folder's
# files in sorted order (one mcopy per folder; -m keeps the file times).
(
    cd "$work/tree"
    export LC_ALL=C
    dirs=(*/ */*/)
    dirs=("${dirs[@]%/}")
    mapfile -t dirs < <(printf '%s\n' "${dirs[@]}" | sort)
    mmd -i "$img" "${dirs[@]/#/::/}"
    for d in */*/; do
        d=${d%/}
        mcopy -m -Q -D o -i "$img" "$d"/* "::/$d/"
    done
)

# Delete in as few mdel calls as the argument limit allows.
arg_max=$(getconf ARG_MAX)
xargs -0 -s $((arg_max / 2)) mdel -i "$img" <"$work/delete.lst"

mv -f "$img" "$out"
echo "make_image: wrote $out in $((SECONDS - start)) s"
