// The master-detail seed of the server tests: three customers and their orders (customer 1
// has two, 2 has one, 3 has three), with totals that a parameter can filter on.
#pragma once

namespace ostrel::test {

inline constexpr const char* kCustomerOrdersSeed = R"(
create table customer (id int not null primary key, name varchar(20) not null);
insert into customer values (1, 'one');
insert into customer values (2, 'two');
insert into customer values (3, 'three');
create table orders (id int not null primary key, customer_id int not null, total int not null);
insert into orders values (10, 1, 5);
insert into orders values (11, 1, 50);
insert into orders values (20, 2, 7);
insert into orders values (30, 3, 70);
insert into orders values (31, 3, 80);
insert into orders values (32, 3, 90);
)";

}  // namespace ostrel::test
