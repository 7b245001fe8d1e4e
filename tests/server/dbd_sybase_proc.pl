#!/usr/bin/perl
# Creates a stored procedure through Perl's DBD::Sybase and calls it twice: in a language
# batch, and with placeholders (which DBD::Sybase sends as an RPC); prints each result with
# its type (row, status, output parameters) in a plain form the server's tests compare.
# Usage: dbd_sybase_proc.pl SERVER USER   (the password comes from OSTREL_TEST_PASSWORD)
use strict;
use warnings;
use DBI;

my ($server, $user) = @ARGV;
die "usage: $0 SERVER USER\n" unless defined $user;
my $dbh = DBI->connect("dbi:Sybase:server=$server", $user, $ENV{OSTREL_TEST_PASSWORD},
  {RaiseError => 0, PrintError => 0, AutoCommit => 1,
   syb_err_handler => sub {
     my ($err, $sev, $state, $line, $srv, $proc, $msg) = @_;
     print "MESSAGE $err severity $sev proc ", ($proc // ''), " line $line: $msg\n";
     return 0;
   }});
unless ($dbh) {
  print "CONNECT FAILED\n";
  exit 1;
}
my %kind = (4040 => 'ROWS', 4042 => 'PARAMS', 4043 => 'STATUS');

sub show {
  my ($sth) = @_;
  do {
    if ($sth->{NUM_OF_FIELDS}) {
      my $type = $kind{$sth->{syb_result_type}} // $sth->{syb_result_type};
      print "$type ", join(",", @{$sth->{NAME}}), "\n";
      while (my $row = $sth->fetchrow_arrayref) {
        print "  ", join("|", map { defined $_ ? $_ : "NULL" } @$row), "\n";
      }
    }
  } while ($sth->{syb_more_results});
}

$dbh->do("create procedure twice \@n int, \@doubled int output as\n"
       . "  select \@n as n\n"
       . "  select \@doubled = \@n * 2\n"
       . "  return \@n + 1");
my $sth = $dbh->prepare("declare \@d int exec twice 20, \@d output");
$sth->execute;
show($sth);
$sth = $dbh->prepare("exec twice \@n = ?, \@doubled = ? output");
$sth->bind_param(1, 5);
$sth->bind_param(2, 0);
$sth->execute;
show($sth);
$sth = $dbh->prepare("exec no_such_proc");
$sth->execute;
$dbh->disconnect;
print "END\n";
