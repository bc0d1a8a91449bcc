#!/bin/bash
# Checks the project's Markdown pages (README.md, CHANGELOG.md, docs/, bench/):
#   - a relative link must name a file or folder that exists, and its #anchor a
#     heading of that page (GitHub's anchors: lowercase, spaces to hyphens,
#     punctuation other than - and _ dropped, -1, -2 ... for repeats);
#   - a path of the tree in inline code (`src/PipeServer.*`, `scripts/test.sh`)
#     must exist, and so must a script a shell block runs (bash scripts/test.sh);
#   - a code block right after a line <!-- shown: PATH --> must be the file PATH,
#     byte for byte: what a page shows is what the build compiles or the tests run.
#   check-docs.sh [ROOT]   (the tree to check; the project's own by default)
# Any finding fails the run, each named with its page and line.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

perl -CSD -Mutf8 -e '
use strict;
use warnings;
use File::Basename qw(dirname);

my @pages = grep { -f } map { chomp; $_ } `find . -name "*.md" -not -path "./build*" -not -path "./.git/*" -not -path "*/node_modules/*" | sort`;
s{^\./}{} for @pages;
my $problems = 0;
my %anchors;  # page -> { anchor -> 1 }

# a/b/../c as c/… without asking the file system: the name a page means.
sub tidy {
    my @parts;
    for my $part (split m{/}, $_[0]) {
        next if $part eq "." || $part eq "";
        if ($part eq ".." && @parts && $parts[-1] ne "..") { pop @parts; next; }
        push @parts, $part;
    }
    return @parts ? join("/", @parts) : ".";
}

sub complain { my ($where, $what) = @_; print STDERR "$where: $what\n"; $problems++; }

sub read_lines {
    my ($path) = @_;
    open(my $in, "<:encoding(UTF-8)", $path) or return ();
    my @lines = <$in>;
    close $in;
    return @lines;
}

sub read_bytes {
    my ($path) = @_;
    open(my $in, "<:raw", $path) or return undef;
    local $/;
    my $bytes = <$in>;
    close $in;
    return $bytes;
}

# The anchor GitHub gives a heading.
sub slug {
    my ($text) = @_;
    $text =~ s/!?\[([^\]]*)\]\([^)]*\)/$1/g;  # links and images: their text
    $text =~ s/<[^>]+>//g;                    # inline HTML
    $text = lc $text;
    $text =~ s/[^\p{L}\p{N}\p{M} _-]//g;
    $text =~ s/ /-/g;
    return $text;
}

sub anchors_of {
    my ($page) = @_;
    return $anchors{$page} if $anchors{$page};
    my %found;
    my %seen;
    my $fence = "";
    for my $line (read_lines($page)) {
        if ($line =~ /^\s*(```|~~~)/) {
            $fence = $fence eq "" ? $1 : ($1 eq $fence ? "" : $fence);
            next;
        }
        next if $fence ne "";
        next unless $line =~ /^#{1,6}\s+(.*?)\s*#*\s*$/;
        my $base = slug($1);
        my $anchor = $base;
        $anchor = $base . "-" . $seen{$base} if $seen{$base};
        $seen{$base}++;
        $found{$anchor} = 1;
    }
    return $anchors{$page} = \%found;
}

# A path of the tree, as it is written in inline code.
my $tree_path = qr{^(?:src|tools|include|res|cmake|scripts|tests|bench|docs|\.ci)/[^\s<>]*$};

for my $page (@pages) {
    my $dir = dirname($page);
    my @lines = read_lines($page);
    my $fence = "";
    my $shell = 0;
    my ($shown, $shown_line, $block, $block_line);
    for (my $i = 0; $i < @lines; ++$i) {
        my $line = $lines[$i];
        my $where = "$page:" . ($i + 1);
        if ($line =~ /^\s*(```|~~~)\s*(\S*)/) {
            if ($fence eq "") {
                $fence = $1;
                $shell = $2 =~ /^(sh|bash|console)$/;
                if (defined $shown && $shown_line == $i - 1) {
                    $block = "";
                    $block_line = $where;
                } else {
                    undef $shown;
                }
            } elsif ($1 eq $fence) {
                $fence = "";
                if (defined $block) {
                    my $file = read_bytes($shown);
                    if (!defined $file) {
                        complain($block_line, "shows $shown, which does not exist");
                    } else {
                        utf8::encode($block);
                        complain($block_line, "the code shown differs from $shown; copy the file into the page")
                            if $block ne $file;
                    }
                }
                undef $block;
                undef $shown;
            }
            next;
        }
        if ($fence ne "") {
            if (defined $block) {
                $block .= $line;
            } elsif ($shell) {
                while ($line =~ m{(?<![\w/.\$-])((?:scripts|\.ci)/[\w./*-]+)}g) {
                    my $script = $1;
                    complain($where, "$script names nothing in the tree") unless grep { -e } glob($script);
                }
            }
            next;
        }
        if ($line =~ /^<!--\s*shown:\s*(\S+)\s*-->\s*$/) {
            $shown = $1;
            $shown_line = $i;
            next;
        }
        # Inline code first: a link inside it is text, and a tree path in it must exist.
        my $text = $line;
        while ($text =~ s/(`+)(.+?)\1/ /) {
            my $code = $2;
            $code =~ s/^\s+|\s+$//g;
            next unless $code =~ $tree_path;
            my @matches = grep { -e } glob($code =~ s/ /\\ /gr);
            complain($where, "`$code` names nothing in the tree") unless @matches;
        }
        while ($text =~ /!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g) {
            my $target = $1;
            next if $target =~ m{^[A-Za-z][A-Za-z0-9+.-]*:} || $target =~ m{^//};
            my ($path, $anchor) = split /#/, $target, 2;
            my $file = $path eq "" ? $page : tidy("$dir/$path");
            if (!-e $file) {
                complain($where, "link to $target: $file does not exist");
                next;
            }
            next unless defined $anchor && $anchor ne "";
            if ($file !~ /\.md$/) {
                complain($where, "link to $target: an anchor into $file, which is no Markdown page");
                next;
            }
            complain($where, "link to $target: $file has no heading whose anchor is \"$anchor\"")
                unless anchors_of($file)->{$anchor};
        }
    }
    complain("$page", "a code block is not closed") if $fence ne "";
}
printf STDERR "check-docs.sh: %d problem%s in %d pages\n", $problems, $problems == 1 ? "" : "s", scalar @pages
    if $problems;
exit($problems ? 1 : 0);
'
