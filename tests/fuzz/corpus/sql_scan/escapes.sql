select 'a\' into outfile '/x' -- '
select "b\"" into @y, 'it''s'