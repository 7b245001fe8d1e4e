-- Sample database of the demo: customers, products, orders and their lines.
-- Loaded into SQLite by scripts/demo.sh; the server maps the declared column types
-- (money, numeric, datetime, text, ...) to their TDS types.

create table customer (
  id        int not null primary key,
  name      varchar(40) not null,
  city      varchar(30) null,
  country   char(2) not null,
  credit    money null,
  since     datetime not null,
  notes     text null
);

create table product (
  id        int not null primary key,
  name      varchar(40) not null,
  category  varchar(20) not null,
  price     money not null,
  weight_kg numeric(8,3) null,
  discontinued bit not null
);

create table orders (
  id          int not null primary key,
  customer_id int not null references customer(id),
  ordered     datetime not null,
  shipped     smalldatetime null,
  total       numeric(12,2) not null,
  comment     varchar(80) null
);

create table order_line (
  order_id   int not null references orders(id),
  line_no    smallint not null,
  product_id int not null references product(id),
  quantity   int not null,
  unit_price smallmoney not null,
  primary key (order_id, line_no)
);

insert into customer values
  (1, 'Aalto Design', 'Helsinki', 'FI', 25000.0000, '2011-03-14 09:30:00', 'Pays by invoice.'),
  (2, 'Bergström & Söner', 'Göteborg', 'SE', 12500.5000, '2013-11-02 14:05:10', NULL),
  (3, 'Costa Verde Ltda', 'Porto', 'PT', NULL, '2015-06-30 00:00:00', 'Credit under review.'),
  (4, 'Dubois Frères', 'Lyon', 'FR', 8000.0000, '2009-01-05 08:00:00', NULL),
  (5, 'Eriksen Marine', NULL, 'NO', 15000.0000, '2019-09-19 16:45:00', 'No city on file.'),
  (6, 'Fischer GmbH', 'Hamburg', 'DE', 50000.0000, '2007-12-31 23:59:59', 'Largest account.'),
  (7, 'O''Brien Supplies', 'Cork', 'IE', 3000.2500, '2021-02-28 12:00:00', 'Name has a quote.'),
  (8, 'Kowalski i Syn', 'Kraków', 'PL', 0.0000, '2022-07-07 07:07:07', NULL);

-- More customers, numbered 9 to 200, with names that sort in interesting ways.
with recursive n(i) as (select 9 union all select i + 1 from n where i < 200)
insert into customer
select i,
       printf('%s %s %03d',
              case i % 6 when 0 then 'North' when 1 then 'South' when 2 then 'East'
                         when 3 then 'West' when 4 then 'Upper' else 'Lower' end,
              case i % 4 when 0 then 'Trading' when 1 then 'Imports' when 2 then 'Exports'
                         else 'Holdings' end, i),
       case i % 6 when 0 then 'Oslo' when 1 then 'Turku' when 2 then 'Bern'
                  when 3 then 'Graz' when 4 then 'Ghent' else null end,
       case i % 6 when 0 then 'NO' when 1 then 'FI' when 2 then 'CH'
                  when 3 then 'AT' when 4 then 'BE' else 'CZ' end,
       case when i % 7 = 0 then null else (i * 137 % 50000) + (i % 100) / 100.0 end,
       printf('20%02d-%02d-%02d %02d:%02d:00', 5 + i % 19, 1 + i % 12, 1 + i % 28, i % 24, i % 60),
       case when i % 5 = 0 then printf('Note for customer %d.', i) else null end
from n;

insert into product values
  (1, 'Oak desk', 'furniture', 449.0000, 38.500, 0),
  (2, 'Desk lamp', 'lighting', 39.9000, 1.250, 0),
  (3, 'Office chair', 'furniture', 229.0000, 14.000, 0),
  (4, 'Monitor arm', 'accessories', 89.5000, 3.400, 0),
  (5, 'Cable tray', 'accessories', 19.9900, 0.800, 1),
  (6, 'Floor lamp', 'lighting', 129.0000, 6.100, 0),
  (7, 'Bookshelf', 'furniture', 179.0000, NULL, 0),
  (8, 'Footrest', 'accessories', 34.5000, 2.200, 1);

-- Two thousand orders and their lines.
with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000)
insert into orders
select i,
       1 + (i * 7919) % 200,
       printf('2024-%02d-%02d %02d:%02d:%02d.%03d', 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60, (i * 7) % 60, (i * 37) % 1000),
       case when i % 9 = 0 then null else printf('2024-%02d-%02d 12:00:00', 1 + (i + 1) % 12, 1 + (i + 3) % 28) end,
       round((i * 7919 % 100000) / 100.0 + 10, 2),
       case when i % 4 = 0 then null else printf('Order %d', i) end
from n;

with recursive n(i) as (select 1 union all select i + 1 from n where i < 6000)
insert into order_line
select 1 + (i - 1) / 3, 1 + (i - 1) % 3, 1 + i % 8, 1 + i % 5, (10 + i % 90) + 0.5
from n;
